// SPDX-License-Identifier: MIT
// What the tool takes from the layer below it (system/), under the names
// its pieces use: children and their signals, outputs, spools, descriptors.
#ifndef PELLMAR_TOOL_SYSTEM_LAYER_H
#define PELLMAR_TOOL_SYSTEM_LAYER_H

#include "system/ending_signals.h"
#include "system/file_descriptor.h"
#include "system/held_signals.h"
#include "system/link_path.h"
#include "system/output_file.h"
#include "system/spool_file.h"

namespace pellmar::tool {

using system::cannot_make_spool_for;
using system::directory_of;
using system::EndingSignalsHeld;
using system::FileDescriptor;
using system::forget_temporary;
using system::interrupting_signal;
using system::open_spool_file;
using system::OutputFile;
using system::resolve_links;
using system::SpoolFile;
using system::StopSignals;
using system::temporary_directory;
using system::watch_temporary;

}  // namespace pellmar::tool

#endif
