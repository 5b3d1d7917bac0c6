// Stands in for one GTK runtime DLL (FIXTURE_NAME): notes that it was loaded.
#include "fixture_log.h"

namespace {

struct LoadNote {
    LoadNote() { fixture_log("loaded ", FIXTURE_NAME); }
};

LoadNote note;

}  // namespace

extern "C" int fixture_gtk_present() { return 1; }
