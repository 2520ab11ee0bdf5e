// SPDX-License-Identifier: MIT
// Writing SVG as text: the few elements the picture uses, escaped as XML.
#ifndef PELLMAR_TRACE_SVG_TEXT_H
#define PELLMAR_TRACE_SVG_TEXT_H

#include <string>
#include <string_view>

namespace pellmar::trace {

// `text` with &, < and > escaped, for element content and attributes.
std::string xml_escaped(std::string_view text);

// The XML declaration and the <svg> element's opening tag, `width` by
// `height` pixels.
std::string svg_open(int width, int height);

// <line class=... x1=... y1=... x2=... y2=.../>
std::string svg_line(double x1, double y1, double x2, double y2, const char *css_class);

// <text class=... x=... y=...>text</text>; no class when css_class is null.
std::string svg_text(double x, double y, const char *css_class, std::string_view text);

// <title>text</title>: what a browser shows when the pointer rests on the
// element that holds it.
std::string svg_title(std::string_view text);

// A path of axis-aligned rectangles, "MxyhWvHh-Wz..." one after another.
class RectanglePath {
public:
    void add(int x, int y, int width, int height);
    bool empty() const { return d_.empty(); }
    const std::string &d() const { return d_; }

private:
    std::string d_;
};

}  // namespace pellmar::trace

#endif
