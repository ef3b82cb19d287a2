// Replacing the program's file on disk while it runs. The target path never
// goes missing and never holds part of a program: the new content is
// written and flushed beside it as ".NAME.new", the old program is kept as
// ".NAME.old" (a second name for the same file), and then one rename puts
// the new file in place. A crash at any moment leaves the old program or
// the new one at the target, whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

// The files one replacement works with. No I/O: the names follow from the
// target's.
struct InstallPlan {
    std::string target;
    std::string newPath;  // ".NAME.new" beside the target
    std::string oldPath;  // ".NAME.old" beside the target
};

InstallPlan planInstall(const std::string& target);

// The moments of a replacement at which failure-injection tests interrupt
// it.
enum class InstallStep {
    WriteNew,          // before ".NAME.new" is created
    NewPartlyWritten,  // after the first block of it is written
    KeepOld,           // before the old program gets its ".NAME.old" name
    Swap,              // before the rename over the target
};

// Called before each step; an error fails the replacement there.
using InstallStepHook = std::function<Status(InstallStep)>;

struct ReplaceOptions {
    // The file to replace; the running program's own when empty.
    std::string targetPath;
    InstallStepHook beforeStep;
};

// The file of the running program. Resolved on the first call and then
// remembered: once the file has been replaced, the system names the running
// program's file as deleted, and a second installation in the same run must
// still replace the real path.
Result<std::string> runningExecutablePath();

// Replaces `plan.target` with the content read from `sourceFd` (from its
// current offset; `sourcePath` names it in errors), with mode 0755. On
// failure the target is untouched and the helper files are removed.
Status replaceExecutable(const InstallPlan& plan, int sourceFd, const std::string& sourcePath,
                         const InstallStepHook& beforeStep = {});

// Checks the SHA-256 of the file at `path` against `expected` (hexadecimal,
// letter case ignored): "sha256 mismatch: got %s want %s" when `expected`
// is empty or different. Then replaces the target with the file.
Status ApplyBinaryUpdate(const std::string& path, std::string_view expected, const ReplaceOptions& options = {});

}  // namespace torvane
