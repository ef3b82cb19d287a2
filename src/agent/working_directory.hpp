// The directory an agent session works in. The agent is started there, so a
// path that cannot be entered makes a session that can never run: it is
// refused when a session is created or moved, and before a message is sent.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace torvane::agent {

// Fails, naming the path and the reason, unless `dir` is an absolute path
// of an existing directory that this program may list and enter:
// "工作目录不能为空", "工作目录必须是绝对路径: x", "工作目录不存在: /x",
// "工作目录不是目录: /x" or "工作目录不可读: /x".
Status checkWorkingDirectory(std::string_view dir);

}  // namespace torvane::agent
