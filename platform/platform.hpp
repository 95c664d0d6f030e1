// Every call into the operating system goes through the headers of this
// folder, one per source file; this one gathers them.
#pragma once

#include "platform/canonical.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/own_dir.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"
#include "platform/workers.hpp"
