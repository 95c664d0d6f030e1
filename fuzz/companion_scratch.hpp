// A scratch folder for the companions' fuzz targets: the extraction target
// "out/" and beside it "outside/" holding one file that must never change,
// in tmpfs where there is one (every execution writes files).
#pragma once

#include <string>

namespace fuzz {

class CompanionScratch {
public:
    // Makes the folder (once per process) and enters it.
    CompanionScratch();
    // After an extraction into out/: traps unless the folder holds only
    // out/ and outside/ with its file unchanged, and out/ only regular files
    // of the extract mode (no link, no set-id or execute bit). Then empties
    // out/ again.
    void CheckAndClear();
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

} // namespace fuzz
