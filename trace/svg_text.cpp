// SPDX-License-Identifier: MIT
#include "trace/svg_text.h"

#include "trace/text_format.h"

namespace pellmar::trace {

// Builds SVG markup as strings, one piece a call, for callers to join. Text content passes through
// xml_escaped, while class names go in as given, so a css_class must already be valid attribute
// text.
std::string xml_escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string svg_open(int width, int height)
{
    return format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
        width, height, width, height);
}

std::string svg_line(double x1, double y1, double x2, double y2, const char *css_class)
{
    return format("<line class=\"%s\" x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\"/>", css_class, x1, y1, x2, y2);
}

std::string svg_text(double x, double y, const char *css_class, std::string_view text)
{
    // The leading space belongs to the attribute, so a null class leaves no gap.
    const std::string attributes = css_class == nullptr ? std::string() : format(" class=\"%s\"", css_class);
    return format("<text%s x=\"%g\" y=\"%g\">", attributes.c_str(), x, y) + xml_escaped(text) + "</text>";
}

std::string svg_title(std::string_view text)
{
    return "<title>" + xml_escaped(text) + "</title>";
}

void RectanglePath::add(int x, int y, int width, int height)
{
    // Relative moves trace three sides and z closes the fourth: add(2, 3, 10, 4) appends "M2
    // 3h10v4h-10z". The minus is written out, so width must not be negative.
    d_ += format("M%d %dh%dv%dh-%dz", x, y, width, height, width);
}

}  // namespace pellmar::trace
