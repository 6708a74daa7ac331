// The real control program, driven by the real companion, seen from the pins' side of the
// mailbox: the test takes slots as pins would, announces itself as the camera does and reads
// what the control program writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/codec/ctrl_codec.h"
#include "control/codec/mailbox_layout.h"
#include "control/codec/preview_layout.h"
#include "control/control_channel.h"
#include "controller/companion_protocol.h"
#include "controller/settings_table.h"
#include "feed/corva_feed.h"
#include "test_process.h"
#include "tests/support/wait_until.h"

using corva::ControlCommand;
using corva::CTRLMSG;
using corva_test::ChildProcess;
using corva_test::WaitUntil;

namespace {

constexpr DWORD kStartMs = 30000;
constexpr DWORD kRunMs = 30000;
constexpr int64_t kFilmLength = 60 * 10000000LL;

struct CtlResult {
  DWORD code;
  std::string out;
};

HWND ControllerWindowOf(DWORD pid) {
  HWND hwnd = nullptr;
  while ((hwnd = FindWindowExA(nullptr, hwnd, corva::kControllerWindowClass, nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == pid) return hwnd;
  }
  return nullptr;
}

// One running ZOZevazor.exe on a section of the test's own.
class ControlProgram {
 public:
  bool Start(const std::string& args) {
    if (!m_process.Start("ZOZevazor.exe", args)) return false;
    // Started once its window answers, as the companion asks it.
    UINT query = RegisterWindowMessageA(corva::kQuerySectionMessage);
    return WaitUntil(kStartMs,
                     [&] {
                       DWORD_PTR tag = 0;
                       HWND hwnd = ControllerWindowOf(m_process.Id());
                       return (hwnd && SendMessageTimeoutA(hwnd, query, 0, 0, SMTO_NORMAL, kStartMs,
                                                           &tag)) ||
                              !m_process.Running();
                     }) &&
           m_process.Running();
  }
  // A GUI process of Wine takes seconds to close; the program keeps nothing worth a clean
  // end here.
  ~ControlProgram() { m_process.Terminate(); }
  DWORD Pid() const { return m_process.Id(); }
  ChildProcess& Process() { return m_process; }

 private:
  ChildProcess m_process;
};

CtlResult RunCtl(const std::string& args) {
  ChildProcess ctl;
  CtlResult r{0xFFFFFFFF, std::string()};
  if (!ctl.Start("ZOZctl.exe", args, true)) return r;
  ctl.Wait(kRunMs, &r.code);
  // Console text comes with CR LF line ends.
  for (char c : ctl.Output()) {
    if (c != '\r') r.out += c;
  }
  return r;
}

corva::StateReport FilmState(DWORD pid, uint32_t play = corva::STATE_PLAY_PLAYING) {
  corva::StateReport r;
  r.source = corva::STATE_SOURCE_FILE;
  r.selector = corva::SOURCE_FILE;
  r.play = play;
  r.pid = pid;
  r.position = 12 * 10000000LL;
  r.duration = kFilmLength;
  r.rate = 1.0;
  r.width = 640;
  r.height = 480;
  r.fourcc = 0x32595559;  // YUY2
  r.bits = 16;
  r.interval = 333333;
  r.flags = corva::STATE_FLAG_REPEAT | corva::STATE_FLAG_STREAMING;
  std::strcpy(r.path, "C:\\films\\film.avi");
  return r;
}

bool IsSetting(uint32_t type) {
  return type == corva::CTRL_SET_REPEAT || type == corva::CTRL_SET_SOUND ||
         type == corva::CTRL_SET_PICTURE || type == corva::CTRL_SET_FILE_FIT;
}

// The pin's side of one slot: it announces an application, answers the settings the
// control program sends, and hands the test the other commands.
class FakePin {
 public:
  FakePin(const std::string& section) : m_channel(FALSE, 0, section.c_str()) {}
  int Slot() const { return m_channel.Slot(); }

  void Post(const void* bytes, uint32_t cb) {
    CTRLMSG* m = CControlChannel::AllocMessage(1, cb);
    std::memcpy(m, bytes, cb);
    m_channel.Post(m);
    m_channel.Flush();
  }
  void PostState(const corva::StateReport& r) {
    uint8_t buf[corva::kNotifyStateSize];
    corva::EncodeNotifyState(r, buf, sizeof buf);
    Post(buf, sizeof buf);
  }
  void Announce(const char* host, const corva::StateReport& r) {
    uint8_t buf[corva::kNotifyHostSize];
    corva::EncodeNotifyHost(host, buf, sizeof buf);
    Post(buf, sizeof buf);
    PostState(r);
  }
  // Sends what is queued once the control program has taken the last one.
  void Flush() { m_channel.Flush(); }
  size_t Queued() const { return m_channel.PendingCount(); }

  // The next command that is not a setting; settings are counted and answered with the
  // last state, as the camera answers them.
  CTRLMSG* Take(DWORD timeoutMs = kRunMs) {
    CTRLMSG* m = nullptr;
    WaitUntil(timeoutMs, [&] {
      Flush();
      while (m_channel.Receive(&m)) {
        if (!IsSetting(m->dwType)) return true;
        ++settings[m->dwType];
        corva::DecodeCommand(m, m->cbSize, &last[m->dwType]);
        CControlChannel::FreeMessage(m);
        m = nullptr;
      }
      return false;
    });
    return m;
  }
  ControlCommand TakeCommand(DWORD timeoutMs = kRunMs) {
    ControlCommand cmd;
    CTRLMSG* m = Take(timeoutMs);
    EXPECT_NE(nullptr, m);
    if (!m) return cmd;
    EXPECT_EQ(corva::DecodeStatus::kOk, corva::DecodeCommand(m, m->cbSize, &cmd));
    CControlChannel::FreeMessage(m);
    return cmd;
  }
  // Takes whatever has arrived; the commands are dropped, the settings kept in last.
  void Drain() {
    while (CTRLMSG* m = Take(0)) CControlChannel::FreeMessage(m);
  }
  bool WaitSettings(DWORD timeoutMs = kRunMs) {
    return WaitUntil(timeoutMs, [&] {
      CTRLMSG* m = Take(0);
      if (m) CControlChannel::FreeMessage(m);
      return settings.size() == 4;
    });
  }

  std::map<uint32_t, int> settings;
  std::map<uint32_t, ControlCommand> last;

 private:
  CControlChannel m_channel;
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    section_ = corva_test::UniqueSectionName("ctl");
    ASSERT_EQ(1, view_.Open(section_.c_str(), corva::kSectionSize));
    pin_ = std::make_unique<FakePin>(section_);
    ASSERT_EQ(1, pin_->Slot());
    me_ = GetCurrentProcessId();
    pin_->Announce("C:\\Program Files\\Host\\app.exe", FirstState());
    ASSERT_TRUE(program_.Start(pin_->Slot() == 1 ? "1 --section " + section_ : ""));
    // The application is known once the control program has sent its settings.
    ASSERT_TRUE(pin_->WaitSettings()) << "the control program did not greet the camera";
    ASSERT_TRUE(WaitUntil(kRunMs, [&] {
      pin_->Flush();
      return pin_->Queued() == 0 &&
             RunCtl(Section() + "list").out.find("pid " + std::to_string(me_)) != std::string::npos;
    }));
    pid_ = Section() + "--pid " + std::to_string(me_) + " ";
  }

  // What the camera reports first: a film that plays in a running graph.
  virtual corva::StateReport FirstState() const { return FilmState(me_); }
  std::string Section() const { return "--section " + section_ + " "; }
  CtlResult Ctl(const std::string& args) { return RunCtl(pid_ + args); }

  bool WaitStatus(const std::string& line, const std::string& who = std::string()) {
    return WaitUntil(kRunMs, [&] {
      pin_->Flush();
      return RunCtl((who.empty() ? pid_ : Section() + who + " ") + "status").out.find(line) !=
             std::string::npos;
    });
  }

  uint32_t NotifyBoxType(int slot) const {
    uint32_t v = 0;
    view_.LoadAcquire(corva::NotifyMailboxOffset(slot), &v);
    return v;
  }

  std::string section_;
  CSharedMemory view_;
  std::unique_ptr<FakePin> pin_;
  ControlProgram program_;
  DWORD me_ = 0;
  std::string pid_;
};

TEST_F(Controller, GreetsTheCameraWithEverySettingOnce) {
  EXPECT_EQ(1, pin_->settings[corva::CTRL_SET_REPEAT]);
  EXPECT_EQ(1, pin_->settings[corva::CTRL_SET_SOUND]);
  EXPECT_EQ(1, pin_->settings[corva::CTRL_SET_FILE_FIT]);
  EXPECT_EQ(1, pin_->settings[corva::CTRL_SET_PICTURE]);
  EXPECT_EQ(0u, NotifyBoxType(1)) << "the control program empties mailbox B";
}

struct CommandCase {
  const char* args;
  std::vector<uint32_t> words;  // the message's 32-bit words after the header
  uint32_t type;
  uint32_t cbSize;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.args; }

class ControllerCommands : public Controller, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControllerCommands, ArriveInMailboxAExactly) {
  const CommandCase& c = GetParam();
  DWORD before = timeGetTime();
  CtlResult r = Ctl(c.args);
  ASSERT_EQ(0u, r.code) << r.out;
  CTRLMSG* m = pin_->Take();
  ASSERT_NE(nullptr, m) << "nothing arrived for: " << c.args;
  EXPECT_EQ(c.type, m->dwType);
  EXPECT_EQ(c.cbSize, m->cbSize);
  EXPECT_EQ(1u, m->nSlot);
  EXPECT_LE(m->dwTime - before, 30000u) << "dwTime is the sender's multimedia timer";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(m);
  for (size_t i = 0; i < c.words.size(); ++i)
    EXPECT_EQ(c.words[i], corva::LoadLE32(p + 16 + 4 * i)) << "word " << i;
  CControlChannel::FreeMessage(m);
  EXPECT_EQ(nullptr, pin_->Take(300)) << "one command, one message";
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ControllerCommands,
    ::testing::Values(CommandCase{"source screen", {0x10000}, corva::CTRL_SELECT_SOURCE, 20},
                      CommandCase{"source file", {256}, corva::CTRL_SELECT_SOURCE, 20},
                      CommandCase{"background", {}, corva::CTRL_PLAY_FILE, 17},
                      CommandCase{"rate 1.5", {0, 0x3FF80000}, corva::CTRL_SET_RATE, 24},
                      CommandCase{"seek 60", {0, 60}, corva::CTRL_SEEK, 24},
                      CommandCase{"seek 1.5", {0, 1, 5000000}, corva::CTRL_SEEK, 28},
                      CommandCase{"seek 0.25", {0, 0, 2500000}, corva::CTRL_SEEK, 28},
                      CommandCase{"pause", {}, corva::CTRL_PAUSE, 16},
                      CommandCase{"stop", {}, corva::CTRL_STOP, 16},
                      CommandCase{"screen cursor", {}, corva::CTRL_SCREEN_CURSOR, 16},
                      CommandCase{"source feed game", {0x656D6167}, corva::CTRL_SELECT_FEED, 21},
                      CommandCase{
                          "source feed", {0x61666564, 0x00746C75}, corva::CTRL_SELECT_FEED, 24},
                      CommandCase{"screen rect 10 20 330 260 --fit stretch",
                                  {1, 10, 20, 330, 260},
                                  corva::CTRL_SCREEN_RECT,
                                  36},
                      CommandCase{"screen rect --fit copy -100 -50 0 0",
                                  {0, 0xFFFFFF9C, 0xFFFFFFCE, 0, 0},
                                  corva::CTRL_SCREEN_RECT,
                                  36}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Controller, PlayFileCarriesTheFullPath) {
  ASSERT_EQ(0u, Ctl("play C:\\windows\\win.ini").code);
  CTRLMSG* m = pin_->Take();
  ASSERT_NE(nullptr, m);
  ControlCommand cmd;
  ASSERT_EQ(corva::DecodeStatus::kOk, corva::DecodeCommand(m, m->cbSize, &cmd));
  EXPECT_EQ(corva::CTRL_PLAY_FILE, cmd.type);
  EXPECT_STREQ("C:\\windows\\win.ini", cmd.path);
  EXPECT_EQ(16u + 18 + 1, m->cbSize);
  CControlChannel::FreeMessage(m);
}

// A name that the code page cannot hold goes as its short form, which names the same file.
TEST_F(Controller, AChineseFileNameGoesAsItsShortName) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
  const std::wstring file =
      std::wstring(temp) + L"\u6F14\u793A\u7247" + std::to_wstring(GetCurrentProcessId()) + L".avi";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  // The companion takes its arguments from the wide command line.
  ChildProcess ctl;
  const std::string dir = corva_test::ModuleDir();
  std::wstring cmd = L"\"" + std::wstring(dir.begin(), dir.end()) + L"ZOZctl.exe\" --section " +
                     std::wstring(section_.begin(), section_.end()) + L" play \"" + file + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(
      CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD code = 0xFFFFFFFF;
  WaitForSingleObject(pi.hProcess, kRunMs);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(0u, code);
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_PLAY_FILE, c.type);
  EXPECT_EQ(nullptr, std::strchr(c.path, '?')) << c.path;
  std::printf("code page %u: the name arrived as %s\n", GetACP(), c.path);
  // The path as it arrived opens the very file.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(c.path)) << c.path;
  wchar_t longName[MAX_PATH] = {};
  std::wstring arrived(c.path, c.path + std::strlen(c.path));
  ASSERT_NE(0u, GetLongPathNameW(arrived.c_str(), longName, MAX_PATH));
  EXPECT_EQ(0, lstrcmpiW(file.c_str(), longName));
  DeleteFileW(file.c_str());
}

TEST_F(Controller, ScreenWindowByTitleCarriesItsHandle) {
  std::string title = "Corvane test target " + std::to_string(GetCurrentProcessId());
  HWND target = CreateWindowExA(0, "STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                                50, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, target);
  ASSERT_EQ(0u, Ctl("screen window \"" + title + "\" --fit copy").code);
  ControlCommand cmd = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_WINDOW, cmd.type);
  EXPECT_EQ(corva::SCREEN_FIT_COPY, cmd.fit);
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)), cmd.window);
  DestroyWindow(target);
}

TEST_F(Controller, OneMessageAtATimeInOrder) {
  for (const char* s : {"seek 1", "seek 2", "seek 3"}) ASSERT_EQ(0u, Ctl(s).code);
  // The pin has not read yet: the first waits in the mailbox, the others in the queue.
  CtlResult waited = Ctl("--wait=300 pause");
  EXPECT_EQ(6u, waited.code) << "not taken in time";
  EXPECT_NE(std::string::npos, waited.out.find("has not taken the command")) << waited.out;
  for (int32_t want : {1, 2, 3}) {
    ControlCommand c = pin_->TakeCommand();
    EXPECT_EQ(corva::CTRL_SEEK, c.type);
    EXPECT_EQ(want, c.seconds);
  }
  EXPECT_EQ(corva::CTRL_PAUSE, pin_->TakeCommand().type);
}

TEST_F(Controller, WaitReturnsOnceThePinHasTakenTheCommand) {
  ChildProcess ctl;
  ASSERT_TRUE(ctl.Start("ZOZctl.exe", pid_ + "--wait=20000 stop", true));
  EXPECT_EQ(corva::CTRL_STOP, pin_->TakeCommand().type);
  DWORD code = 0xFFFFFFFF;
  ASSERT_TRUE(ctl.Wait(kRunMs, &code));
  EXPECT_EQ(0u, code) << ctl.Output();
}

// A camera that tells which command it took last: after play, --wait waits for the report
// that follows the play and answers by what it shows, not by a report from before.
TEST_F(Controller, WaitAfterPlayAnswersByTheReportThatFollowsIt) {
  struct Row {
    uint32_t fallback;
    DWORD code;
    const char* message;
  };
  const Row rows[] = {
      {corva::STATE_FALLBACK_CANNOT_PLAY, 12, "cannot play the file"},
      {corva::STATE_FALLBACK_NONE, 0, ""},
      {corva::STATE_FALLBACK_NOT_FOUND, 8, "does not exist"},
  };
  for (const Row& row : rows) {
    // What the camera showed before, after an earlier command: the error picture.
    corva::StateReport before = FilmState(me_);
    before.source = corva::STATE_SOURCE_PICTURE;
    before.fallback = corva::STATE_FALLBACK_CANNOT_PLAY;
    before.duration = 0;
    before.taken = 1;
    pin_->PostState(before);
    ASSERT_TRUE(WaitStatus("fallback=cannot_play\n"));

    ChildProcess ctl;
    ASSERT_TRUE(ctl.Start("ZOZctl.exe", pid_ + "--wait=20000 play C:\\windows\\win.ini", true));
    CTRLMSG* m = pin_->Take();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(corva::CTRL_PLAY_FILE, m->dwType);
    const uint32_t stamp = m->dwTime;
    CControlChannel::FreeMessage(m);
    // Taken, but the camera has not said yet what became of it.
    Sleep(700);
    EXPECT_TRUE(ctl.Running()) << "answered before the camera's report: " << ctl.Output();

    corva::StateReport after = FilmState(me_);
    after.fallback = row.fallback;
    if (row.fallback != corva::STATE_FALLBACK_NONE) {
      after.source = corva::STATE_SOURCE_PICTURE;
      after.duration = 0;
      std::strcpy(after.path, "C:\\Program Files\\Corvane Camera\\FileError.jpg");
    } else {
      std::strcpy(after.path, "C:\\windows\\win.ini");
    }
    after.taken = stamp;
    pin_->PostState(after);
    DWORD code = 0xFFFFFFFF;
    ASSERT_TRUE(ctl.Wait(kRunMs, &code));
    EXPECT_EQ(row.code, code) << ctl.Output();
    EXPECT_NE(std::string::npos, ctl.Output().find(row.message)) << ctl.Output();
  }
  CtlResult help = RunCtl("--help");
  EXPECT_NE(std::string::npos, help.out.find("12 the camera cannot play the file")) << help.out;
}

// What the camera reports is what status says, in stable fields.
TEST_F(Controller, StatusTellsWhatTheCameraReports) {
  CtlResult list = RunCtl(Section() + "list");
  EXPECT_EQ(0u, list.code);
  EXPECT_NE(std::string::npos, list.out.find("pid " + std::to_string(me_) +
                                             "\tfile\tC:\\Program Files\\Host\\app.exe"))
      << list.out;
  CtlResult s = Ctl("status");
  ASSERT_EQ(0u, s.code) << s.out;
  for (const char* line :
       {"pid=", "host=C:\\Program Files\\Host\\app.exe\n", "connected=yes\n", "source=file\n",
        "path=C:\\films\\film.avi\n", "fallback=none\n", "state=playing\n", "position=12.000\n",
        "duration=60.000\n", "rate=1.000\n", "width=640\n", "height=480\n", "format=YUY2\n",
        "fps=30.000\n", "repeat=on\n", "sound=off\n", "completions=0\n", "fit=stretch\n",
        "mirror=off\n"})
    EXPECT_NE(std::string::npos, s.out.find(line)) << line << "\n" << s.out;
  EXPECT_EQ(std::string::npos, s.out.find("slot")) << "no internal fields";

  // The fit and the mirror that the camera says it applies.
  corva::StateReport fitted = FilmState(me_);
  fitted.fit = corva::FILE_FIT_BARS;
  fitted.flags |= corva::STATE_FLAG_MIRROR;
  pin_->PostState(fitted);
  EXPECT_TRUE(WaitStatus("fit=bars\nmirror=on\n"));

  corva::StateReport missing = FilmState(me_);
  missing.source = corva::STATE_SOURCE_PICTURE;
  missing.fallback = corva::STATE_FALLBACK_NOT_FOUND;
  missing.duration = 0;
  pin_->PostState(missing);
  EXPECT_TRUE(WaitStatus("fallback=not_found\n"));

  // The same as JSON: one object of the same fields, numbers as numbers.
  CtlResult j = Ctl("status --json");
  ASSERT_EQ(0u, j.code) << j.out;
  std::map<std::string, std::string> fields;
  size_t at = j.out.find('{');
  ASSERT_NE(std::string::npos, at);
  ASSERT_NE(std::string::npos, j.out.rfind('}'));
  while ((at = j.out.find('"', at + 1)) != std::string::npos && at < j.out.rfind('}')) {
    size_t keyEnd = j.out.find('"', at + 1);
    std::string key = j.out.substr(at + 1, keyEnd - at - 1);
    size_t colon = j.out.find(':', keyEnd);
    ASSERT_NE(std::string::npos, colon) << j.out;
    size_t v = j.out.find_first_not_of(' ', colon + 1);
    std::string value;
    if (j.out[v] == '"') {
      size_t e = v + 1;
      while (j.out[e] != '"') e += j.out[e] == '\\' ? 2 : 1;
      value = j.out.substr(v + 1, e - v - 1);
      at = e;
    } else {
      size_t e = j.out.find_first_of(",\n}", v);
      value = j.out.substr(v, e - v);
      at = e - 1;
    }
    fields[key] = value;
  }
  EXPECT_EQ("picture", fields["source"]);
  EXPECT_EQ("not_found", fields["fallback"]);
  EXPECT_EQ(std::to_string(me_), fields["pid"]);
  EXPECT_EQ("C:\\\\Program Files\\\\Host\\\\app.exe", fields["host"]) << "escaped";
  EXPECT_EQ("640", fields["width"]);
}

TEST_F(Controller, EndOfFileAndLoop) {
  uint8_t done[16];
  corva::EncodeNotifyComplete(done, sizeof done);
  pin_->Post(done, sizeof done);
  pin_->PostState(FilmState(me_, corva::STATE_PLAY_ENDED));
  ASSERT_TRUE(WaitStatus("state=ended\n"));
  EXPECT_TRUE(WaitStatus("completions=1\n"));
  EXPECT_EQ(nullptr, pin_->Take(300)) << "without loop nothing is sent";

  ASSERT_EQ(0u, RunCtl(Section() + "loop on").code);
  ASSERT_TRUE(WaitStatus("loop=on\n"));
  pin_->Post(done, sizeof done);
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_SEEK, c.type) << "loop seeks back to the start";
  EXPECT_EQ(0, c.seconds);
  ASSERT_EQ(0u, RunCtl(Section() + "loop off").code);
  RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Corvane\\ZOZevazor", "Loop");

  // The count belongs to the film: a still picture starts it again, and its single frame is
  // no end of a film.
  pin_->PostState(FilmState(me_, corva::STATE_PLAY_ENDED));
  EXPECT_TRUE(WaitStatus("completions=2\n"));
  corva::StateReport picture = FilmState(me_);
  picture.source = corva::STATE_SOURCE_PICTURE;
  pin_->PostState(picture);
  ASSERT_TRUE(WaitStatus("source=picture\n"));
  EXPECT_TRUE(WaitStatus("completions=0\n")) << "a new source, a new count";
  pin_->Post(done, sizeof done);
  pin_->PostState(picture);
  Sleep(300);
  EXPECT_TRUE(WaitStatus("completions=0\n")) << "only the film's ends are counted";

  // Another file, or the same asked for again, starts it again too.
  pin_->PostState(FilmState(me_));
  pin_->Post(done, sizeof done);
  EXPECT_TRUE(WaitStatus("completions=1\n"));
  corva::StateReport other = FilmState(me_);
  std::strcpy(other.path, "C:\\films\\other.avi");
  pin_->PostState(other);
  EXPECT_TRUE(WaitStatus("completions=0\n"));
  pin_->Post(done, sizeof done);
  EXPECT_TRUE(WaitStatus("completions=1\n"));
  ASSERT_EQ(0u, Ctl("play " + corva_test::ModuleDir() + "controller_tests.exe").code);
  EXPECT_TRUE(WaitStatus("completions=0\n"));
}

TEST_F(Controller, NotificationsOutsideTheCatalogueAreIgnored) {
  uint8_t odd[32] = {};
  corva::StoreLE32(odd, 0x999);
  corva::StoreLE32(odd + 4, 32);
  pin_->Post(odd, sizeof odd);
  EXPECT_TRUE(WaitUntil(kRunMs, [&] { return NotifyBoxType(1) == 0; })) << "taken and dropped";
  CtlResult r = Ctl("status");
  EXPECT_NE(std::string::npos, r.out.find("completions=0\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("source=file\n")) << r.out;
}

// Every refused request has its own exit code, and none sends anything.
TEST_F(Controller, RefusalsAndTheirExitCodes) {
  struct Row {
    const char* args;
    DWORD code;
    const char* message;
  };
  const Row rows[] = {
      {"", 1, "Usage:"},
      {"bogus", 1, "unknown command 'bogus'"},
      {"camera 10", 1, "from 0 to 9"},
      {"camera", 1, "takes 1 argument"},
      {"rate fast", 1, "the rate is a number"},
      {"seek soon", 1, "a number of seconds"},
      {"screen rect 5 5 1 1", 1, "right > left"},
      {"screen rect 1 2 3", 1, "left, top, right and bottom"},
      {"screen window", 1, "handle or title"},
      {"screen rect 0 0 9 9 --fit wide", 1, "unknown fit mode"},
      {"screen sideways", 1, "not known"},
      {"loop maybe", 1, "on or off"},
      {"sound maybe", 1, "on or off"},
      {"sound", 1, "on or off"},
      {"fit wide", 1, "stretch, bars or fill"},
      {"--wait=soon pause", 1, "milliseconds"},
      {"--json pause", 1, "goes with 'status'"},
      {"screen window \"no such window title 8f3a\"", 7, "no window"},
      {"play C:\\no\\such\\film.avi", 8, "does not exist"},
      {"picture C:\\no\\such\\picture.jpg", 8, "does not exist"},
      {"seek -1", 9, "out of range"},
      {"seek 61", 9, "out of range"},
      {"seek 60.5", 9, "out of range"},
      {"seek -0.5", 9, "out of range"},
      {"rate 100", 9, "out of range"},
      {"rate 20", 9, "out of range"},
      {"rate 0.05", 9, "out of range"},
      {"rate 0", 9, "out of range"},
      {"rate -2", 9, "out of range"},
      {"source 10", 9, "out of range"},
      {"source 0x20000", 9, "out of range"},
      {"camera 3", 10, "no camera driver"},
      {"source feed a\\b", 1, "feed name"},
      {"source feed a b", 1, "at most a feed name"},
      {"feed", 1, "WxH@FPS:SUBTYPE"},
      {"feed 320x240@30:MJPG", 1, "WxH@FPS:SUBTYPE"},
      {"feed 320x240@30", 1, "WxH@FPS:SUBTYPE"},
      {"feed 320x240@30:RGB24 --bogus", 1, "does not take"},
      {"feed 320x240@30:RGB24 --name", 1, "needs a feed name"},
      {"feed 321x240@30:NV12 --no-show", 1, "even width"},
      {"feed 320x240@0:RGB24 --no-show", 1, "frames per second"},
      {"feed 320x240@30:RGB24 --name a.b/c --no-show", 1, "feed name"},
      {"feeds now", 1, "takes no arguments"},
  };
  for (const Row& r : rows) {
    CtlResult got = Ctl(r.args);
    EXPECT_EQ(r.code, got.code) << r.args << "\n" << got.out;
    EXPECT_NE(std::string::npos, got.out.find(r.message)) << r.args << "\n" << got.out;
  }
  const Row addressed[] = {
      {"--pid 1 status", 4, "process id 1"},
      {"--app nosuch status", 4, "no application 'nosuch'"},
  };
  for (const Row& r : addressed) {
    CtlResult got = RunCtl(Section() + r.args);
    EXPECT_EQ(r.code, got.code) << r.args << "\n" << got.out;
    EXPECT_NE(std::string::npos, got.out.find(r.message)) << r.args << "\n" << got.out;
  }
  CtlResult none = RunCtl("--section no.such.section status");
  EXPECT_EQ(2u, none.code) << none.out;
  std::string longPath = "C:\\" + std::string(300, 'a') + ".avi";
  CtlResult got = Ctl("play " + longPath);
  EXPECT_EQ(1u, got.code);
  EXPECT_NE(std::string::npos, got.out.find("longer than 255 bytes")) << got.out;
  EXPECT_EQ(nullptr, pin_->Take(300)) << "a refused command sends nothing";

  CtlResult help = RunCtl("--help");
  EXPECT_EQ(0u, help.code);
  EXPECT_NE(std::string::npos, help.out.find("Exit codes:"));
}

// Feeds of this process: listed with their producer while open, gone once closed; a name
// that a producer holds is refused to a second one.
TEST_F(Controller, FeedsAreListedWithTheirProducers) {
  corva_feed* feed = nullptr;
  ASSERT_EQ(CORVA_FEED_OK, corva_feed_open("listed", 64, 48, CORVA_FEED_NV12, 15, &feed));
  CtlResult r = RunCtl("feeds");
  EXPECT_EQ(0u, r.code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("listed: 64x48@15:NV12 from controller_tests.exe (pid " +
                                          std::to_string(GetCurrentProcessId()) + ")"))
      << r.out;
  CtlResult busy = RunCtl("feed 64x48@15:NV12 --name listed --no-show");
  EXPECT_EQ(5u, busy.code) << busy.out;
  EXPECT_NE(std::string::npos, busy.out.find("another program has this feed open")) << busy.out;
  corva_feed_close(feed);
  r = RunCtl("feeds");
  EXPECT_EQ(0u, r.code) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("listed")) << r.out;
}

TEST_F(Controller, SettingsGoToEveryCameraAndStay) {
  // The settings are the user's, kept in the registry of this prefix: put back afterwards.
  struct Restore {
    ~Restore() {
      HKEY key = nullptr;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\ZOZevazor", 0, KEY_SET_VALUE,
                        &key) != ERROR_SUCCESS)
        return;
      for (const char* v : {"Repeat", "FileFit", "Mirror", "Picture", "Loop"})
        RegDeleteValueA(key, v);
      RegCloseKey(key);
    }
  } restore;
  ASSERT_EQ(0u, RunCtl(Section() + "picture C:\\windows\\win.ini").code);
  ASSERT_EQ(0u, RunCtl(Section() + "fit bars").code);
  ASSERT_EQ(0u, RunCtl(Section() + "mirror on").code);
  ASSERT_EQ(0u, RunCtl(Section() + "repeat off").code);
  ASSERT_EQ(0u, RunCtl(Section() + "sound off").code);
  auto holds = [](FakePin& pin) {
    return WaitUntil(kRunMs, [&] {
      pin.Drain();
      return std::string(pin.last[corva::CTRL_SET_PICTURE].path) == "C:\\windows\\win.ini" &&
             pin.last[corva::CTRL_SET_FILE_FIT].setting == corva::FILE_FIT_BARS &&
             pin.last[corva::CTRL_SET_FILE_FIT].mirror == 1 &&
             pin.last.count(corva::CTRL_SET_REPEAT) &&
             pin.last[corva::CTRL_SET_REPEAT].setting == 0 &&
             pin.last.count(corva::CTRL_SET_SOUND) && pin.last[corva::CTRL_SET_SOUND].setting == 0;
    });
  };
  EXPECT_TRUE(holds(*pin_)) << "every change goes at once";

  // A camera that announces itself later gets them as they are now.
  FakePin second(section_);
  ChildProcess app;  // stands for the second application
  ASSERT_TRUE(app.Start("ZOZevazor.exe", "--section " + section_ + ".other"));
  second.Announce("C:\\Apps\\second.exe", FilmState(app.Id()));
  EXPECT_TRUE(holds(second));
  app.Terminate();

  // A program started afresh finds them.
  ASSERT_EQ(0u, RunCtl(Section() + "quit").code);
  ASSERT_TRUE(program_.Process().Wait(kStartMs, nullptr));
  pin_->last.clear();
  ASSERT_TRUE(program_.Start("--section " + section_));
  EXPECT_TRUE(holds(*pin_));
}

// Two applications at once: one control program lists both, each keeps its own mailbox;
// closing the window and starting it again keeps control of both; one that ends goes.
TEST_F(Controller, EveryApplicationHasItsEntry) {
  FakePin second(section_);
  ASSERT_EQ(2, second.Slot());
  ChildProcess app;  // stands for the second application
  ASSERT_TRUE(app.Start("ZOZevazor.exe", "--section " + section_ + ".other"));
  // The camera starts the program again with its slot: the running one takes the slot on.
  ChildProcess again;
  ASSERT_TRUE(again.Start("ZOZevazor.exe", "2 --section " + section_));
  DWORD code = 0xFFFFFFFF;
  ASSERT_TRUE(again.Wait(kStartMs, &code));
  EXPECT_EQ(0u, code) << "a second start does not stay";
  second.Announce("C:\\Apps\\second.exe", FilmState(app.Id()));
  ASSERT_TRUE(second.WaitSettings());

  auto listed = [&](size_t n) {
    return WaitUntil(kRunMs, [&] {
      CtlResult l = RunCtl(Section() + "list");
      size_t lines = 0;
      for (char ch : l.out) lines += ch == '\n';
      return l.code == 0 && lines == n && l.out.find("pid ") != std::string::npos;
    });
  };
  ASSERT_TRUE(listed(2));
  CtlResult r = RunCtl(Section() + "status");
  EXPECT_EQ(3u, r.code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("--pid or --app")) << r.out;
  // By name and by process id, each to its own mailbox.
  ASSERT_EQ(0u, RunCtl(Section() + "--app second seek 7").code);
  EXPECT_EQ(7, second.TakeCommand().seconds);
  ASSERT_EQ(0u, RunCtl(Section() + "--app APP.exe seek 8").code);
  EXPECT_EQ(8, pin_->TakeCommand().seconds);
  EXPECT_EQ(nullptr, second.Take(300));

  // Closed and opened again: it finds both cameras, which answer its greeting.
  ASSERT_EQ(0u, RunCtl(Section() + "quit").code);
  ASSERT_TRUE(program_.Process().Wait(kStartMs, nullptr));
  ASSERT_TRUE(program_.Start("--section " + section_));
  pin_->settings.clear();
  second.settings.clear();
  ASSERT_TRUE(WaitUntil(kRunMs, [&] {
    pin_->Drain();
    second.Drain();
    return pin_->settings.size() == 4 && second.settings.size() == 4;
  }));
  pin_->PostState(FilmState(me_));
  second.PostState(FilmState(app.Id()));
  ASSERT_TRUE(listed(2));
  ASSERT_EQ(0u, RunCtl(Section() + "--pid " + std::to_string(app.Id()) + " seek 9").code);
  EXPECT_EQ(9, second.TakeCommand().seconds);
  // The cameras announced their hosts to the program that ran before; this one names them
  // by their processes' executables all the same.
  CtlResult names = RunCtl(Section() + "list");
  EXPECT_NE(std::string::npos, names.out.find("ZOZevazor.exe")) << names.out;
  EXPECT_NE(std::string::npos, names.out.find("controller_tests.exe")) << names.out;
  EXPECT_EQ(std::string::npos, names.out.find("\tprocess ")) << names.out;
  CtlResult host = RunCtl(Section() + "--app controller_tests status");
  EXPECT_EQ(0u, host.code) << host.out;
  EXPECT_NE(std::string::npos, host.out.find("\nhost=")) << host.out;
  EXPECT_EQ(std::string::npos, host.out.find("\nhost=\n")) << host.out;
  ASSERT_EQ(0u, RunCtl(Section() + "--app ZOZevazor seek 10").code);
  EXPECT_EQ(10, second.TakeCommand().seconds);

  // The second application ends: its entry goes, though its slot is still marked.
  app.Terminate();
  ASSERT_TRUE(listed(1));
  CtlResult gone = RunCtl(Section() + "--pid " + std::to_string(app.Id()) + " status");
  EXPECT_EQ(4u, gone.code) << gone.out;
  EXPECT_EQ(0u, RunCtl(Section() + "status").code) << "one application left";
}

TEST_F(Controller, QuitClosesTheProgram) {
  ASSERT_EQ(0u, RunCtl(Section() + "quit").code);
  DWORD code = 0xFFFFFFFF;
  EXPECT_TRUE(program_.Process().Wait(kStartMs, &code));
  EXPECT_EQ(0u, code);
}

// A program started while the last one is still closing does not hand its slot to it: it
// waits for it to go and serves the session itself, at once or a moment after the quit.
TEST_F(Controller, StartedJustAfterQuitItServesTheSession) {
  ChildProcess* closing = &program_.Process();
  std::vector<std::unique_ptr<ControlProgram>> programs;
  for (DWORD delayMs : {0u, 300u, 1500u}) {
    SCOPED_TRACE(delayMs);
    ASSERT_EQ(0u, RunCtl(Section() + "quit").code);
    Sleep(delayMs);
    programs.push_back(std::make_unique<ControlProgram>());
    ASSERT_TRUE(programs.back()->Start("1 --section " + section_)) << "the new program left";
    EXPECT_TRUE(closing->Wait(kStartMs, nullptr)) << "the old program stays";
    pin_->settings.clear();
    ASSERT_TRUE(pin_->WaitSettings()) << "the new program did not greet the camera";
    pin_->PostState(FilmState(me_));
    EXPECT_TRUE(WaitStatus("source=file"));
    EXPECT_TRUE(programs.back()->Process().Running());
    closing = &programs.back()->Process();
  }
}

// The window's own controls, worked as a person would: buttons, typed values, a click on
// another window, a rectangle dragged with the mouse.
class ControllerWindow : public Controller {
 protected:
  HWND Main() const { return ControllerWindowOf(program_.Pid()); }
  HWND Child(const char* cls, const char* text) const {
    return FindWindowExA(Main(), nullptr, cls, text);
  }
  void Click(const char* text) {
    HWND b = Child("Button", text);
    ASSERT_NE(nullptr, b) << text;
    SendMessageA(b, BM_CLICK, 0, 0);
  }
  static std::string TextOf(HWND hwnd) {
    char buf[1024] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL,
                        kRunMs, &n);
    return buf;
  }
  // Whether any of the window's static texts holds the words.
  bool Shows(const std::string& words) const {
    return WaitUntil(kRunMs, [&] {
      pin_->Flush();
      HWND s = nullptr;
      while ((s = FindWindowExA(Main(), s, "Static", nullptr)))
        if (TextOf(s).find(words) != std::string::npos) return true;
      return false;
    });
  }
  void TypeFile(const std::string& path) {
    HWND combo = FindWindowExA(Main(), nullptr, "ComboBox", nullptr);
    ASSERT_NE(nullptr, combo);
    SendMessageA(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  }
  // Waits until the program's window thread holds the mouse capture (in hwnd, or in any of
  // its windows when hwnd is null): clicks sent before it would reach other windows.
  bool WaitCapture(HWND hwnd) const {
    const DWORD thread = GetWindowThreadProcessId(Main(), nullptr);
    return WaitUntil(kRunMs, [&] {
      GUITHREADINFO info = {};
      info.cbSize = sizeof info;
      return GetGUIThreadInfo(thread, &info) && info.hwndCapture &&
             (!hwnd || info.hwndCapture == hwnd);
    });
  }
  // A visible window of the class that belongs to the program.
  HWND WaitWindow(const char* cls) const {
    HWND found = nullptr;
    WaitUntil(kRunMs, [&] {
      HWND w = nullptr;
      while ((w = FindWindowExA(nullptr, w, cls, nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == program_.Pid() && IsWindowVisible(w)) found = w;
      }
      return found != nullptr;
    });
    return found;
  }
  // A mouse event at a point of the screen. The point travels in the event itself: a
  // cursor moved by SetCursorPos beforehand may reach a loaded platform's input only after
  // the button event that was meant to happen there.
  static void MouseAt(int x, int y, DWORD flags) {
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    // The smallest normalized value that maps back onto the pixel.
    in.mi.dx = static_cast<LONG>((x * 65536LL + cx - 1) / cx);
    in.mi.dy = static_cast<LONG>((y * 65536LL + cy - 1) / cy);
    in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
    Sleep(100);
  }
  static void ClickAt(int x, int y) {
    MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
    MouseAt(x, y, MOUSEEVENTF_LEFTUP);
  }
};

TEST_F(ControllerWindow, ButtonsSendTheirCommands) {
  Click("Background picture");
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_PLAY_FILE, c.type);
  EXPECT_EQ(0u, c.pathLength);

  Click("Stop");
  EXPECT_EQ(corva::CTRL_STOP, pin_->TakeCommand().type);
  Click("Play / Pause");
  EXPECT_EQ(corva::CTRL_PAUSE, pin_->TakeCommand().type);
  // The sound switch starts on; each click turns it over and tells the camera at once.
  pin_->last.clear();
  Click("Sound");
  EXPECT_TRUE(WaitUntil(kRunMs, [&] {
    pin_->Drain();
    return pin_->last.count(corva::CTRL_SET_SOUND) &&
           pin_->last[corva::CTRL_SET_SOUND].setting == 0;
  }));
  Click("Sound");
  EXPECT_TRUE(WaitUntil(kRunMs, [&] {
    pin_->Drain();
    return pin_->last[corva::CTRL_SET_SOUND].setting == 1;
  }));

  // A typed rectangle with the radio button for it.
  SendMessageA(Child("Button", "Rectangle"), BM_CLICK, 0, 0);
  HWND edit = nullptr;
  for (const char* v : {"-20", "30", "420", "330"}) {
    edit = FindWindowExA(Main(), edit, "Edit", nullptr);
    ASSERT_NE(nullptr, edit);
    SetWindowTextA(edit, v);
  }
  Click("Show screen");
  c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_RECT, c.type);
  EXPECT_EQ(corva::SCREEN_FIT_ASPECT, c.fit) << "the default fit";
  EXPECT_EQ(-20, c.rect.left);
  EXPECT_EQ(30, c.rect.top);
  EXPECT_EQ(420, c.rect.right);
  EXPECT_EQ(330, c.rect.bottom);

  SendMessageA(Child("Button", "Follow the cursor"), BM_CLICK, 0, 0);
  Click("Show screen");
  EXPECT_EQ(corva::CTRL_SCREEN_CURSOR, pin_->TakeCommand().type);

  // No driver is installed here: the camera is not asked, and the user is told.
  Click("Show camera");
  EXPECT_TRUE(Shows("No camera driver is installed as number 0"));
  EXPECT_EQ(nullptr, pin_->Take(300));

  // A feed that exists when the list opens follows the drivers and is shown by its name.
  corva_feed* feed = nullptr;
  ASSERT_EQ(CORVA_FEED_OK, corva_feed_open("shown", 64, 48, CORVA_FEED_RGB24, 15, &feed));
  HWND cameras = nullptr;
  while ((cameras = FindWindowExA(Main(), cameras, "ComboBox", nullptr)))
    if (TextOf(cameras).rfind("0: ", 0) == 0) break;
  ASSERT_NE(nullptr, cameras);
  SendMessageA(cameras, CB_SHOWDROPDOWN, TRUE, 0);
  const LRESULT count = SendMessageA(cameras, CB_GETCOUNT, 0, 0);
  SendMessageA(cameras, CB_SETCURSEL, count - 1, 0);
  SendMessageA(cameras, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_NE(std::string::npos, TextOf(cameras).find("feed shown: 64x48@15:RGB24"))
      << TextOf(cameras);
  Click("Show camera");
  c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_SELECT_FEED, c.type);
  EXPECT_STREQ("shown", c.path);
  corva_feed_close(feed);
}

// Play names the file, the window says what the camera reports, and a refusal stays until
// the next action.
// Each on/off setting has its check box, labelled as its row says; a click turns it over and
// sends the camera the row's command with the new value at once (the loop, the program's own,
// sends nothing), and a second click turns it back.
TEST_F(ControllerWindow, EverySwitchHasItsCheckBox) {
  for (const SwitchSetting& row : kSwitchSettings) {
    SCOPED_TRACE(row.verb);
    HWND box = Child("Button", row.box.label);
    ASSERT_NE(nullptr, box);
    const bool wasOn = SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    for (const bool on : {!wasOn, wasOn}) {
      pin_->last.clear();
      Click(row.box.label);
      EXPECT_EQ(on, SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED);
      if (!row.commandType) continue;
      const corva::CommandKind* kind = corva::FindCommandKind(row.commandType);
      ASSERT_NE(nullptr, kind);
      EXPECT_TRUE(WaitUntil(kRunMs, [&] {
        pin_->Drain();
        if (!pin_->last.count(row.commandType)) return false;
        const ControlCommand& c = pin_->last[row.commandType];
        return (kind->payload == corva::Payload::kFileFit ? c.mirror : c.setting) == (on ? 1u : 0u);
      }));
    }
  }
}

TEST_F(ControllerWindow, PlayIsLabelledAndAMissingFileReported) {
  TypeFile("C:\\windows\\win.ini");
  Click("Play");
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_PLAY_FILE, c.type);
  EXPECT_STREQ("C:\\windows\\win.ini", c.path);
  EXPECT_EQ(std::strlen("C:\\windows\\win.ini"), c.pathLength);
  corva::StateReport r = FilmState(me_);
  std::strcpy(r.path, "C:\\windows\\win.ini");
  r.source = corva::STATE_SOURCE_PICTURE;
  r.fallback = corva::STATE_FALLBACK_CANNOT_PLAY;
  pin_->PostState(r);
  EXPECT_TRUE(Shows("cannot be played"));

  TypeFile("C:\\no\\such\\film.avi");
  Click("Play");
  EXPECT_TRUE(Shows("The file does not exist: C:\\no\\such\\film.avi"));
  EXPECT_EQ(nullptr, pin_->Take(300)) << "a missing file is not sent";
  // Reports of the camera meanwhile leave the message in place.
  pin_->PostState(FilmState(me_));
  EXPECT_TRUE(Shows("Showing: file C:\\films\\film.avi"));
  EXPECT_TRUE(Shows("The file does not exist")) << "the refusal stays until the next action";
  Click("Stop");
  EXPECT_EQ(corva::CTRL_STOP, pin_->TakeCommand().type);
}

// An application that opens the camera while every slot is taken is counted as waiting.
TEST_F(ControllerWindow, SaysHowManyApplicationsWaitForASlot) {
  std::vector<std::unique_ptr<CControlChannel>> others;
  while (others.size() < corva::kSlotCount - 1)
    others.push_back(std::make_unique<CControlChannel>(FALSE, 0, section_.c_str()));
  ASSERT_NE(0, others.back()->Slot());
  {
    CControlChannel waiting(FALSE, 0, section_.c_str());
    ASSERT_TRUE(waiting.WaitsForSlot());
    EXPECT_TRUE(Shows("1 more waits: it serves 15 at most"));
  }
  EXPECT_TRUE(Shows("Applications using the camera:"));
}

// Stopped by the control program, a film waits at its start in a graph that runs; stopped by
// the application, nothing is captured. The window tells the two apart.
TEST_F(ControllerWindow, StoppedFilmAndStoppedApplicationAreToldApart) {
  pin_->PostState(FilmState(me_, corva::STATE_PLAY_STOPPED));
  EXPECT_TRUE(Shows("Stopped, 0:12 of 1:00"));
  corva::StateReport host = FilmState(me_, corva::STATE_PLAY_STOPPED);
  host.flags &= ~corva::STATE_FLAG_STREAMING;
  pin_->PostState(host);
  EXPECT_TRUE(Shows("Stopped (the application is not capturing)"));
}

TEST_F(ControllerWindow, BrowseIsLabelledAsAFile) {
  // The dialog is modal: the click is posted, or the test would wait for the dialog's end.
  PostMessageA(Child("Button", "Browse..."), BM_CLICK, 0, 0);
  HWND dialog = WaitWindow("#32770");
  ASSERT_NE(nullptr, dialog) << "no file dialog";
  // The dialog's file name box takes the typed name; its Open button takes it.
  HWND nameBox = nullptr;
  HWND combo = nullptr;
  while ((combo = FindWindowExA(dialog, combo, "ComboBoxEx32", nullptr)) && !nameBox)
    nameBox = combo;
  HWND edit = nameBox ? nameBox : FindWindowExA(dialog, nullptr, "Edit", nullptr);
  if (!edit) edit = GetDlgItem(dialog, 0x47C);  // cmb13: the file name
  ASSERT_NE(nullptr, edit);
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("C:\\windows\\win.ini"));
  SendMessageA(dialog, WM_COMMAND, IDOK, 0);
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_PLAY_FILE, c.type);
  EXPECT_EQ(0, lstrcmpiA("C:\\windows\\win.ini", c.path)) << c.path;
  EXPECT_NE(0u, c.pathLength) << "a file, not the background picture";
  corva::StateReport r = FilmState(me_);
  std::strcpy(r.path, c.path);
  pin_->PostState(r);
  EXPECT_TRUE(Shows(std::string("Showing: file ") + c.path));
}

// The camera's small picture of what it sends shows in the window, colour for colour.
TEST_F(ControllerWindow, ThePreviewShowsTheCamerasColours) {
  // Written as the pin writes it: the quadrants film's colours, red, green / blue, white.
  char name[64];
  corva::PreviewSectionName(me_, 1, name, sizeof name);
  CSharedMemory preview;
  ASSERT_EQ(1, preview.Open(name, corva::kPreviewSectionSize));
  const uint32_t header[4] = {corva::kPreviewMagic, 0, corva::kPreviewWidth, corva::kPreviewHeight};
  preview.Write(0, header, sizeof header);
  std::vector<BYTE> pixels(corva::kPreviewPixels);
  const COLORREF colours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
  for (int y = 0; y < corva::kPreviewHeight; ++y)
    for (int x = 0; x < corva::kPreviewWidth; ++x) {
      const COLORREF c =
          colours[(y < corva::kPreviewHeight / 2 ? 0 : 2) + (x < corva::kPreviewWidth / 2 ? 0 : 1)];
      BYTE* px = pixels.data() + (corva::kPreviewHeight - 1 - y) * corva::kPreviewStride + x * 3;
      px[0] = GetBValue(c);
      px[1] = GetGValue(c);
      px[2] = GetRValue(c);
    }
  preview.Write(corva::kPreviewPixelsOffset, pixels.data(), corva::kPreviewPixels);
  preview.StoreRelease(corva::kPreviewSequenceOffset, 2);
  uint32_t watched = 0;
  EXPECT_TRUE(WaitUntil(kRunMs, [&] {
    return preview.LoadAcquire(corva::kPreviewWatchOffset, &watched) && watched != 0;
  })) << "the window does not watch the camera";

  // The preview is the black box of the window's right-hand side.
  HWND box = nullptr;
  HWND s = nullptr;
  while ((s = FindWindowExA(Main(), s, "Static", nullptr))) {
    RECT rc;
    GetWindowRect(s, &rc);
    if (rc.right - rc.left == 320 && rc.bottom - rc.top == 240) box = s;
  }
  ASSERT_NE(nullptr, box);
  SetForegroundWindow(Main());
  RECT rc;
  GetWindowRect(box, &rc);
  HDC screen = GetDC(nullptr);
  auto alike = [](COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) < 24 &&
           std::abs(GetGValue(a) - GetGValue(b)) < 24 && std::abs(GetBValue(a) - GetBValue(b)) < 24;
  };
  const POINT at[4] = {{rc.left + 80, rc.top + 60},
                       {rc.left + 240, rc.top + 60},
                       {rc.left + 80, rc.top + 180},
                       {rc.left + 240, rc.top + 180}};
  COLORREF got[4] = {};
  EXPECT_TRUE(WaitUntil(kRunMs,
                        [&] {
                          bool all = true;
                          for (int i = 0; i < 4; ++i) {
                            got[i] = GetPixel(screen, at[i].x, at[i].y);
                            all = all && alike(got[i], colours[i]);
                          }
                          return all;
                        }))
      << std::hex << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
  ReleaseDC(nullptr, screen);
}

// The recent files offer only what can still be played: a file that is gone and a name whose
// characters were lost to the code page are dropped.
TEST_F(ControllerWindow, RecentFilesDropMissingAndGarbledPaths) {
  ASSERT_EQ(0u, RunCtl(Section() + "quit").code);
  ASSERT_TRUE(program_.Process().Wait(kStartMs, nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\ZOZevazor", 0,
                                           nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  const char* values[][2] = {{"Recent0", "C:\\no\\such\\film.avi"},
                             {"Recent1", "C:\\windows\\win.ini"},
                             {"Recent2", "C:\\windows\\??.ini"}};
  for (const auto& v : values)
    RegSetValueExA(key, v[0], 0, REG_SZ, reinterpret_cast<const BYTE*>(v[1]),
                   static_cast<DWORD>(std::strlen(v[1]) + 1));
  ASSERT_TRUE(program_.Start("--section " + section_));
  HWND combo = FindWindowExA(Main(), nullptr, "ComboBox", nullptr);
  ASSERT_NE(nullptr, combo);
  std::vector<std::wstring> items;
  for (LRESULT i = 0, n = SendMessageW(combo, CB_GETCOUNT, 0, 0); i < n; ++i) {
    wchar_t item[300] = {};
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    items.push_back(item);
  }
  for (const auto& v : values) RegDeleteValueA(key, v[0]);
  RegCloseKey(key);
  auto has = [&](const wchar_t* path) {
    return std::find(items.begin(), items.end(), path) != items.end();
  };
  EXPECT_TRUE(has(L"C:\\windows\\win.ini"));
  EXPECT_FALSE(has(L"C:\\no\\such\\film.avi")) << "a file that is gone";
  EXPECT_FALSE(has(L"C:\\windows\\??.ini")) << "a name that lost its characters";
}

// A top-level window on a thread of its own that answers its messages, as another
// program's window does.
class TargetWindow {
 public:
  explicit TargetWindow(const std::string& title) : m_title(title) {
    m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    WaitForSingleObject(m_ready, kRunMs);
  }
  ~TargetWindow() {
    if (m_hwnd) PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
    WaitForSingleObject(m_thread, kRunMs);
    CloseHandle(m_thread);
    CloseHandle(m_ready);
  }
  HWND Hwnd() const { return m_hwnd; }

 private:
  static DWORD WINAPI Run(void* p) {
    auto* self = static_cast<TargetWindow*>(p);
    self->m_hwnd =
        CreateWindowExA(0, "STATIC", self->m_title.c_str(), WS_POPUP | WS_VISIBLE | WS_BORDER, 700,
                        600, 300, 200, nullptr, nullptr, nullptr, nullptr);
    SetEvent(self->m_ready);
    MSG msg;
    while (self->m_hwnd && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_CLOSE) break;
      DispatchMessageA(&msg);
    }
    DestroyWindow(self->m_hwnd);
    return 0;
  }

  std::string m_title;
  HANDLE m_ready = nullptr;
  HANDLE m_thread = nullptr;
  HWND m_hwnd = nullptr;
};

TEST_F(ControllerWindow, PickAWindowByClickingIt) {
  TargetWindow target("Corvane pick target " + std::to_string(GetCurrentProcessId()));
  ASSERT_NE(nullptr, target.Hwnd());
  // The user clicks the button, then the window to show.
  RECT rc;
  ASSERT_TRUE(GetWindowRect(Child("Button", "Pick by clicking"), &rc));
  ClickAt((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  ASSERT_TRUE(WaitCapture(Main())) << "the program never started picking";
  MouseAt(850, 700, 0);
  ClickAt(850, 700);
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_WINDOW, c.type);
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target.Hwnd())), c.window);
  corva::StateReport screen = FilmState(me_);
  screen.source = corva::STATE_SOURCE_SCREEN;
  screen.selector = corva::SOURCE_SCREEN;
  pin_->PostState(screen);
  EXPECT_TRUE(Shows("Showing: screen: window \"Corvane pick target")) << "the window by its title";
}

// Choosing a window in the list chooses "Window" too.
TEST_F(ControllerWindow, ChoosingAWindowInTheListSelectsWindow) {
  TargetWindow target("Corvane list target " + std::to_string(GetCurrentProcessId()));
  ASSERT_NE(nullptr, target.Hwnd());
  Click("Refresh");
  // The third list of the window, after the file and the file fit.
  HWND windows = nullptr;
  for (int i = 0; i < 3; ++i) windows = FindWindowExA(Main(), windows, "ComboBox", nullptr);
  ASSERT_NE(nullptr, windows);
  ASSERT_GT(SendMessageA(windows, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(BST_CHECKED, SendMessageA(Child("Button", "Follow the cursor"), BM_GETCHECK, 0, 0));
  // Drop the list down with a click, then click its first entry.
  RECT rc;
  ASSERT_TRUE(GetWindowRect(windows, &rc));
  ClickAt((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  HWND dropped = WaitWindow("ComboLBox");
  ASSERT_NE(nullptr, dropped) << "the list did not drop down";
  RECT lr;
  GetWindowRect(dropped, &lr);
  const int row = static_cast<int>(SendMessageA(windows, CB_GETITEMHEIGHT, 0, 0));
  ClickAt((lr.left + lr.right) / 2, lr.top + row / 2 + 1);
  EXPECT_TRUE(WaitUntil(kRunMs, [&] {
    return SendMessageA(Child("Button", "Window"), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }));
  Click("Show screen");
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_WINDOW, c.type);
  HWND chosen = reinterpret_cast<HWND>(SendMessageA(windows, CB_GETITEMDATA, 0, 0));
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(chosen)), c.window);
}

TEST_F(ControllerWindow, DragARectangle) {
  Click("Drag...");
  ASSERT_NE(nullptr, WaitWindow("CorvaneRectOverlay")) << "no overlay to drag on";
  MouseAt(100, 120, MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(WaitCapture(nullptr)) << "the overlay did not take the drag";
  MouseAt(250, 200, 0);
  MouseAt(420, 360, 0);
  MouseAt(420, 360, MOUSEEVENTF_LEFTUP);
  ControlCommand c = pin_->TakeCommand();
  EXPECT_EQ(corva::CTRL_SCREEN_RECT, c.type);
  EXPECT_EQ(100, c.rect.left);
  EXPECT_EQ(120, c.rect.top);
  EXPECT_EQ(420, c.rect.right);
  EXPECT_EQ(360, c.rect.bottom);
}

// The program lives in the notification area: its window opens when an application's
// camera first runs, from the icon, or from a start by the user, and closing it keeps the
// program and its icon.
class ControllerTray : public ControllerWindow {
 protected:
  // A camera that is loaded and asked for its formats, in a graph that does not run.
  corva::StateReport FirstState() const override {
    corva::StateReport r = FilmState(me_, corva::STATE_PLAY_STOPPED);
    r.flags &= ~corva::STATE_FLAG_STREAMING;
    return r;
  }
  bool Visible() const { return IsWindowVisible(Main()) != FALSE; }
  // What the title bar's close button sends.
  void CloseWindow() const { PostMessageA(Main(), WM_SYSCOMMAND, SC_CLOSE, 0); }
  bool WaitVisible(bool visible) const {
    return WaitUntil(kRunMs, [&] { return Visible() == visible; });
  }
  // The notification area of the platform here, a window of its own with no tray of the X
  // desktop to dock into: a square place per icon, left to right, in its client area.
  static HWND Tray() { return FindWindowA("__winex11_standalone_tray", nullptr); }
  static bool TrayArea(RECT* prc) {
    HWND tray = Tray();
    POINT origin = {0, 0};
    if (!tray || !GetClientRect(tray, prc) || !ClientToScreen(tray, &origin)) return false;
    OffsetRect(prc, origin.x, origin.y);
    return prc->bottom > prc->top;
  }
  // Clicks the icons one after the other until the window shows (other programs of the
  // session may have icons too); the place of ours, or -1.
  int OpenFromTheIcon() {
    RECT rc = {};
    if (!TrayArea(&rc)) return -1;
    const int side = rc.bottom - rc.top;
    for (int i = 0; side > 0 && i < (rc.right - rc.left) / side; ++i) {
      ClickAt(rc.left + i * side + side / 2, rc.top + side / 2);
      if (WaitUntil(2000, [&] { return Visible(); })) return i;
    }
    return -1;
  }
};

TEST_F(ControllerTray, TheWindowOpensWhenTheCameraRunsAndClosingItKeepsTheProgram) {
  // The camera is known, but a camera that is only listed opens no window.
  ASSERT_NE(nullptr, Main());
  EXPECT_TRUE(WaitStatus("state=stopped"));
  Sleep(1000);
  EXPECT_FALSE(Visible());
  corva::StateReport paused = FilmState(me_, corva::STATE_PLAY_PAUSED);
  paused.flags &= ~corva::STATE_FLAG_STREAMING;
  pin_->PostState(paused);
  EXPECT_TRUE(WaitStatus("state=paused"));
  Sleep(500);
  EXPECT_FALSE(Visible()) << "a paused graph does not open the window";

  pin_->PostState(FilmState(me_));
  ASSERT_TRUE(WaitVisible(true)) << "the camera runs: the window opens";

  // Closed by its title bar's button, it goes; the program stays and answers.
  CloseWindow();
  ASSERT_TRUE(WaitVisible(false));
  EXPECT_TRUE(program_.Process().Running());
  EXPECT_EQ(0u, Ctl("status").code);
  EXPECT_EQ(0u, Ctl("seek 3").code);
  EXPECT_EQ(3, pin_->TakeCommand().seconds);
  // The same application running on does not open it again.
  pin_->PostState(FilmState(me_));
  Sleep(500);
  EXPECT_FALSE(Visible());

  // A start by the user (the Start-menu entry) opens it, and does not stay.
  ChildProcess again;
  ASSERT_TRUE(again.Start("ZOZevazor.exe", "--section " + section_));
  DWORD code = 0xFFFFFFFF;
  ASSERT_TRUE(again.Wait(kStartMs, &code));
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(WaitVisible(true));
  CloseWindow();
  ASSERT_TRUE(WaitVisible(false));

  // The setup program ends it as it always did, with a WM_CLOSE of its own.
  PostMessageA(Main(), WM_CLOSE, 0, 0);
  code = 0xFFFFFFFF;
  EXPECT_TRUE(program_.Process().Wait(kStartMs, &code)) << "WM_CLOSE did not end the program";
  EXPECT_EQ(0u, code);
}

TEST_F(ControllerTray, TheIconOpensTheWindowAndItsMenuQuits) {
  ASSERT_NE(nullptr, Tray()) << "no notification area";
  EXPECT_TRUE(WaitStatus("state=stopped"));
  EXPECT_FALSE(Visible());
  const int place = OpenFromTheIcon();
  ASSERT_GE(place, 0) << "a click on the icon did not open the window";
  CloseWindow();
  ASSERT_TRUE(WaitVisible(false));

  // The icon's menu, by the right button: open, the recent files, quit (the last entry).
  RECT rc = {};
  ASSERT_TRUE(TrayArea(&rc));
  const int side = rc.bottom - rc.top;
  const int x = rc.left + place * side + side / 2, y = rc.top + side / 2;
  MouseAt(x, y, MOUSEEVENTF_RIGHTDOWN);
  MouseAt(x, y, MOUSEEVENTF_RIGHTUP);
  HWND menu = WaitWindow("#32768");
  ASSERT_NE(nullptr, menu) << "no menu";
  RECT m = {};
  ASSERT_TRUE(GetWindowRect(menu, &m));
  ClickAt((m.left + m.right) / 2, m.bottom - 8);
  DWORD code = 0xFFFFFFFF;
  EXPECT_TRUE(program_.Process().Wait(kStartMs, &code)) << "Quit did not end the program";
  EXPECT_EQ(0u, code);
}

}  // namespace
