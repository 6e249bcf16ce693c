/*
 * Takes a command line from parsed arguments to an exit status. run_command answers the version
 * and help switches itself, otherwise looks the first positional up in a table and calls its
 * function with the remaining ones. Its status then passes through finish_output, which can turn a
 * success into a failure when standard output could not be written. Commands return their errors,
 * and the text for them is printed here.
 */
#include "cli/dispatch.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/commands.h"
#include "cli/judging.h"
#include "cli/options.h"
#include "base/text.h"

namespace qx {
namespace {

using Command = CliResult (*)(const std::vector<std::string>&, const OptionMap&);

// word must be lower case, since it is compared with the lower-cased input.
struct CommandEntry {
  std::string_view word;
  Command run;
};

// In the order of kCommandWords.
constexpr CommandEntry kCommands[] = {
    {"list", &cmd_list},         {"show", &cmd_show},   {"marks", &cmd_marks},   {"params", &cmd_params},
    {"cache", &cmd_cache},       {"set", &cmd_set},     {"unsample", &cmd_unsample}, {"retag", &cmd_retag},
    {"sample", &cmd_sample},     {"test", &cmd_test},   {"run", &cmd_run},       {"tools", &cmd_tools},
};

// Built from kCommandWords, not from the function table, so a new command has to be added to both:
// missing here it is not advertised, missing there it is rejected.
std::string command_list() {
  std::string out;
  for (size_t i = 0; i < std::size(kCommandWords); ++i) out += (i ? "、" : "") + std::string(kCommandWords[i]);
  return out;
}

}  // namespace

std::string version_line() { return "qx-cli " + std::string(kCliVersion) + "（随 Quorvex 发布）"; }

// The list at the end follows kCommandWords, but the usage lines are written by hand and need
// their own edit when a command or option changes.
std::string help_text() {
  return "Kelmora-Quorvex CLI（Quorvex 宿主版本 · v" + std::string(kCliVersion) + "）\n"
         "\n"
         "用法：\n"
         "  qx-cli <命令> [参数]\n"
         "\n"
         "命令行指令：\n"
         "  list     [--dir <赛道目录>]                         列出赛道文件\n"
         "  show     <赛道> [--samples] [--json] [--dir <目录>]  赛道详情（模板/采样池/标记/门参数）\n"
         "  marks    <赛道> [--gate <门>] [--json] [--dir <目录>] 穿门标记（真值，只读）\n"
         "  params   <赛道> [--gate <门>] [--dir <目录>]         参数速查（当前值/默认值/范围/说明）\n"
         "  cache    <视频目录> [--json]                        扫描视频并算转换缓存 id（反查原片用）\n"
         "  set      <赛道> 参数=值 […] [--gate <门>] [--dry-run] [--backup] [--dir <目录>]  调参并回写\n"
         "  unsample <赛道> --gate <门> --set <套号> | --clear --yes [--dry-run] [--backup]  删采样\n"
         "  retag    <赛道> --video-dir <目录> [--gate <门>] [--apply] [--dir <目录>]        补原片路径/缓存 id\n"
         "  sample   <赛道> --video <视频> --at <时刻> [--at …] --gate <门> [--gap 秒] [--set 套号] [--no-thumb]  抽帧采样\n"
         "  test     <赛道> --video <视频> [--gate <门>] [--lanes 1|4] [--from <起>] [--to <止>]  逐帧判定测试\n"
         "           [--enabled-only] [--json] [--marks [--tolerance <毫秒>]]\n"
         "           [--trace <起>-<止> …] [--dump-scores <文件>]\n"
         "  run      <赛道> --video <视频> [--lanes 1|4] [--laps 1~30] [--mode same|split|auto]  整赛道跑圈\n"
         "           [--from <起>] [--to <止>] [--require-finish] [--marks [--tolerance <毫秒>]] [--json]\n"
         "  tools    [status|install]                            视频组件（ffmpeg / ffprobe）状态与自动安装\n"
         "\n"
         "通用参数：\n"
         "  --dir <目录>   赛道目录；默认 数据目录/tracks（也可用环境变量 QX_TRACKS_DIR）\n"
         "  --gate <门>    门的选择：序号（从 1 起）、名称或 id\n"
         "  --json         机器可读输出（show / marks / test / run / cache）\n"
         "  -h, --help     显示本帮助\n"
         "  -v, --version  显示版本号\n"
         "\n"
         "可用命令：" + command_list() + "\n";
}

namespace {

// A report that did not reach standard output (a full disk, a closed pipe) is
// a failure: the caller would otherwise take a cut-off report for a whole one.
// The reason is told only when the last flush itself failed, since an earlier
// failed write's errno is long gone by now.
int finish_output(int status) {
  // Taken before the flush, since afterwards an old failure and a new one look the same.
  const bool was_good = static_cast<bool>(std::cout);
  // A successful call need not reset errno, so it is cleared to make sure that a value seen later
  // was set during the flush.
  errno = 0;
  std::cout.flush();
  if (std::cout) return status;
  const int err = errno;
  std::cerr << "\n错误：写标准输出失败" << (was_good && err ? "：" + std::string(std::strerror(err)) : std::string())
            << "\n";
  // A command's own failure status is kept: 2 stays 2, and only 0 becomes 1.
  return status == 0 ? 1 : status;
}

int run_command(const ParsedArgs& parsed) {
  const std::vector<std::string>& pos = parsed.positionals;
  const OptionMap& opts = parsed.options;
  // The version switch wins over help and over any command word. "-v" counts only as the first
  // positional.
  if (has_flag(opts, "version") || (!pos.empty() && pos[0] == "-v")) {
    std::cout << version_line() << "\n";
    return 0;
  }
  // The empty test comes first because pos[0] is read after it. A call without arguments prints
  // the help and succeeds.
  if (pos.empty() || has_flag(opts, "help") || pos[0] == "help" || pos[0] == "-h") {
    std::cout << help_text();
    return 0;
  }
  // Command words match in any case: "LIST" runs list.
  const std::string word = unicode_lower(pos[0]);
  const std::vector<std::string> rest(pos.begin() + 1, pos.end());
  // Starts as the unknown-command failure, which a matching entry overwrites. Without a match it
  // is reported below with status 2.
  CliResult result = cli_fail("不认识的命令「" + word + "」。可用：" + command_list() + "（或 --help）", 2);
  for (const CommandEntry& c : kCommands)
    if (c.word == word) {
      result = c.run(rest, opts);
      break;
    }
  // Flushes the report before anything goes to the error stream, so that on a shared terminal the
  // error appears after it.
  std::cout.flush();
  if (result.ok()) return 0;
  // An empty message lets a command end with a failure status and no error line.
  if (!result.error().message.empty()) std::cerr << "\n错误：" << result.error().message << "\n";
  return result.error().code;
}

}  // namespace

// Help and version output pass through finish_output as well, so a failed write there also gives a
// nonzero status.
int dispatch(const std::vector<std::string>& args) { return finish_output(run_command(parse_args(args))); }

}  // namespace qx
