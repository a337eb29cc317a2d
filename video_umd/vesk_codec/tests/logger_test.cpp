/*
 * Checks the path of a log line from CLog through glog to its sinks: which levels are written, how
 * the line looks, where it is cut and what reaches syslog. Each scenario is a plain function that
 * returns an int, and a TEST compares that int in a fresh process, because loggers and the static
 * captures here last as long as their process. A scenario sets VPU_LOG_LEVEL before it asks for a
 * logger and calls Capture() before it logs, so that the level counts and both captures are in
 * place. The captured lines then pile up and are searched or compared by position.
 */
#include <dirent.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "fresh_process.h"
#include "log.h"
#include "os_calls.h"
#include "syslog_sink.h"
#include "vesk_logger.h"

namespace {

// One call to the sink. The strings are copies, so they stay valid after glog's own buffers are
// gone.
struct SinkLine {
  google::LogSeverity severity;
  std::string file;
  int line;
  std::string text;
};

// Collects what glog hands to its sinks.
class CaptureSink : public google::LogSink {
 public:
  using google::LogSink::send;
  void send(google::LogSeverity severity, const char* full_filename, const char*, int line,
            const google::LogMessageTime&, const char* message, size_t message_len) override {
    // The text is built from pointer and length, so the copy does not rely on a terminating zero.
    lines.push_back({severity, full_filename, line, std::string(message, message_len)});
  }
  bool Saw(const std::string& needle) const {
    for (const auto& l : lines)
      if (l.text.find(needle) != std::string::npos) return true;
    return false;
  }
  std::vector<SinkLine> lines;
};

// Allocated once and not freed, so a line logged during process teardown still finds a live
// vector.
std::vector<std::pair<int, std::string>>& SyslogLines() {
  static auto* lines = new std::vector<std::pair<int, std::string>>;
  return *lines;
}

void InstallSyslogCapture() {
  // SetOsCallTable receives the address of this table, so it must be static. It starts as the libc
  // table, and only Syslog is replaced.
  static OsCallTable table = [] {
    OsCallTable t = LibcOsCalls();
    t.Syslog = [](int priority, const char* message) { SyslogLines().emplace_back(priority, message); };
    return t;
  }();
  SetOsCallTable(&table);
}

// Lives to the end of the process: glog may still call it during teardown.
// Also keeps the tests' lines out of the real system log.
CaptureSink& Capture() {
  // The initialiser runs on the first call only, so Capture() serves both to install the captures
  // and to read them. The syslog replacement goes in before the sink is added.
  static CaptureSink* sink = [] {
    InstallSyslogCapture();
    auto* s = new CaptureSink;
    google::AddLogSink(s);
    return s;
  }();
  return *sink;
}

// A null value removes the variable, which is a different case from setting it to some text.
void SetLevelEnv(const char* value) {
  if (value == nullptr)
    unsetenv("VPU_LOG_LEVEL");
  else
    setenv("VPU_LOG_LEVEL", value, 1);
}

// Logs one line per level 0..5 and returns a bit mask of the levels written.
int WrittenLevels(const char* env_value) {
  // The level must be in the environment before GetLogger runs, because a logger keeps the level
  // it was created with.
  SetLevelEnv(env_value);
  Capture();
  for (int level = 0; level <= 5; ++level)
    CLog(LoggerManager::GetLogger("LOGIC_LAYER"), static_cast<LogLevel>(level), __FILE__, __func__,
         __LINE__, "level-%d", level);
  // Level n sets bit n, so levels 0, 1 and 2 give 0x07 and levels 0 to 4 give 0x1f.
  int mask = 0;
  for (int level = 0; level <= 5; ++level)
    if (Capture().Saw("level-" + std::to_string(level))) mask |= 1 << level;
  return mask;
}

TEST(LoggerThreshold, FollowsEnvironmentOfFirstUse) {
  struct Case {
    const char* env;
    int written;
  };
  const Case cases[] = {
      {nullptr, 0x07},  // unset: 0, 1, 2
      {"4", 0x1f},      // everything up to debug; level 5 never
      {"-1", 0x00},     // nothing
      {"abc", 0x01},    // unreadable reads as 0
      {"3", 0x0f},
  };
  // In a shared process the logger of the first case would keep its level and decide the later
  // cases too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
    EXPECT_IN_FRESH_PROCESS(WrittenLevels(c.env), c.written);
  }
}

// Bit 0 stands for the early logger's line, bit 1 for the late one's. The expected 2 means that
// the early logger still drops info after the variable changed, while the one created afterwards
// writes it.
int LaterLoggerTakesNewLevel() {
  SetLevelEnv(nullptr);
  Capture();
  Logger* early = LoggerManager::GetLogger("LOGIC_LAYER");
  SetLevelEnv("4");
  Logger* late = LoggerManager::GetLogger("CMD_LAYER");
  CLog(early, VPU_LOG_INFO, __FILE__, __func__, __LINE__, "early-info");
  CLog(late, VPU_LOG_INFO, __FILE__, __func__, __LINE__, "late-info");
  return (Capture().Saw("early-info") ? 1 : 0) | (Capture().Saw("late-info") ? 2 : 0);
}

TEST(LoggerThreshold, ReadOncePerLogger) { EXPECT_IN_FRESH_PROCESS(LaterLoggerTakesNewLevel(), 2); }

int LoggerIdentityAndGlogName(const std::string& dir) {
  Capture();
  // Set before the first GetLogger, so that the log files land in the directory searched below.
  FLAGS_log_dir = dir;
  Logger* cmd = LoggerManager::GetLogger("CMD_LAYER");
  Logger* logic = LoggerManager::GetLogger("LOGIC_LAYER");
  // The return codes tell the failures apart: 1 for logger identity, 2 for an unreadable
  // directory, 3 for the file names.
  if (cmd == logic || LoggerManager::GetLogger("CMD_LAYER") != cmd) return 1;
  CLog(logic, VPU_LOG_WARNING, __FILE__, __func__, __LINE__, "named");
  bool named_by_first = false, named_by_second = false;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 2;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // rfind with position 0 matches at the start of the name only, so this is a prefix test.
    if (name.rfind("CMD_LAYER.", 0) == 0) named_by_first = true;
    if (name.rfind("LOGIC_LAYER.", 0) == 0) named_by_second = true;
  }
  closedir(d);
  return named_by_first && !named_by_second ? 0 : 3;
}

TEST(LoggerManager, OneLoggerPerNameAndGlogNamedByTheFirst) {
  char templ[] = "/tmp/vesk_glog_XXXXXX";
  // mkdtemp writes the final name into its argument, which is why templ is a writable array and
  // dir is copied from it afterwards.
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string dir = templ;
  EXPECT_IN_FRESH_PROCESS(LoggerIdentityAndGlogName(dir), 0);
  std::string cleanup = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// Returns 0 when all rows match, a mask with bit n set when level n came out wrong, or 100 plus
// the level when a call did not add exactly one line.
int LineShape() {
  SetLevelEnv("4");
  Capture();
  struct Row {
    LogLevel level;
    google::LogSeverity severity;
    const char* colour;
  };
  const Row rows[] = {{VPU_LOG_CRITICAL, google::GLOG_ERROR, kRED},
                      {VPU_LOG_ERROR, google::GLOG_ERROR, kRED},
                      {VPU_LOG_WARNING, google::GLOG_WARNING, kYELLOW},
                      {VPU_LOG_INFO, google::GLOG_INFO, kGREEN},
                      {VPU_LOG_DEBUG, google::GLOG_INFO, kCYAN}};
  int bad = 0;
  for (const Row& r : rows) {
    size_t before = Capture().lines.size();
    CLog(LoggerManager::GetLogger("CMD_LAYER"), r.level, "/src/cmd/render.cpp", "Render", 77, "v=%d\n", 5);
    if (Capture().lines.size() != before + 1) return 100 + r.level;
    const SinkLine& l = Capture().lines.back();
    if (l.severity != r.severity) bad |= 1 << r.level;
    // Logger name, path and function share the file field, with a space at the end, while the line
    // number travels separately.
    if (l.file != "CMD_LAYER: /src/cmd/render.cpp:Render ") bad |= 1 << r.level;
    if (l.line != 77) bad |= 1 << r.level;
    // The newline of the format stays in the text, so the colour reset follows it.
    if (l.text != std::string(r.colour) + " v=5\n " + kRESET) bad |= 1 << r.level;
  }
  return bad;
}

TEST(LinuxLogger, LineCarriesColourLocationAndSeverity) { EXPECT_IN_FRESH_PROCESS(LineShape(), 0); }

int LongMessageIsCut() {
  SetLevelEnv(nullptr);
  Capture();
  std::string long_text(2000, 'x');
  LOGIC_LOG(VPU_LOG_ERROR, "%s", long_text.c_str());
  if (Capture().lines.size() != 1) return 1;
  // Only the message counts towards the limit: 1023 of the 2000 characters stay, and colour,
  // spaces and reset are added around them.
  std::string expected = std::string(kRED) + " " + std::string(1023, 'x') + " " + kRESET;
  return Capture().lines.back().text == expected ? 0 : 2;
}

TEST(LinuxLogger, MessageCutAt1023Characters) { EXPECT_IN_FRESH_PROCESS(LongMessageIsCut(), 0); }

// Level 4 lets all five lines through to glog, yet only three reach syslog. A wrong count returns
// 10 plus that count, and a wrong line returns 1 plus its index.
int SyslogPriorities() {
  SetLevelEnv("4");
  Capture();
  LOGIC_LOG(VPU_LOG_CRITICAL, "crit");
  LOGIC_LOG(VPU_LOG_ERROR, "err");
  LOGIC_LOG(VPU_LOG_WARNING, "warn");
  LOGIC_LOG(VPU_LOG_INFO, "info");
  LOGIC_LOG(VPU_LOG_DEBUG, "debug");
  const auto& got = SyslogLines();
  const std::pair<int, std::string> expected[] = {{LOG_ERR, std::string(kRED) + " crit " + kRESET},
                                                  {LOG_ERR, std::string(kRED) + " err " + kRESET},
                                                  {LOG_WARNING, std::string(kYELLOW) + " warn " + kRESET}};
  if (got.size() != 3) return 10 + static_cast<int>(got.size());
  for (int i = 0; i < 3; ++i)
    if (got[i] != expected[i]) return 1 + i;
  return 0;
}

TEST(SyslogSink, WarningsAndWorseReachSyslog) { EXPECT_IN_FRESH_PROCESS(SyslogPriorities(), 0); }

// Info and negative severities give -1, in line with the info line above that never reaches
// syslog. A value beyond fatal, such as 7, falls back to LOG_INFO.
TEST(SyslogSink, PriorityTable) {
  EXPECT_EQ(SyslogSink::PriorityFor(google::GLOG_INFO), -1);
  EXPECT_EQ(SyslogSink::PriorityFor(-1), -1);
  EXPECT_EQ(SyslogSink::PriorityFor(google::GLOG_WARNING), LOG_WARNING);
  EXPECT_EQ(SyslogSink::PriorityFor(google::GLOG_ERROR), LOG_ERR);
  EXPECT_EQ(SyslogSink::PriorityFor(google::GLOG_FATAL), LOG_CRIT);
  EXPECT_EQ(SyslogSink::PriorityFor(7), LOG_INFO);
}

}  // namespace
