// ZOZctl: drives a running control program ZOZevazor.exe from the command line. Every
// command goes to the control program's window, which sends it into its mailbox itself.
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/codec/ctrl_codec.h"
#include "controller/companion_protocol.h"
#include "controller/vfw_drivers.h"

namespace {

enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,
  kExitNoController = 2,
  kExitAmbiguous = 3,
  kExitNoSuchSlot = 4,
  kExitRefused = 5,
  kExitTimeout = 6,
  kExitNoWindow = 7,
};

const char kUsage[] =
    "Usage: ZOZctl [--slot N] [--pid P] [--wait[=MS]] <command> [arguments]\n"
    "\n"
    "Drives a running ZOZevazor.exe, the control program of the Corvane camera.\n"
    "\n"
    "Commands:\n"
    "  list                         list the running control programs\n"
    "  status                       print the state of the control program\n"
    "  play <file>                  show a media file or a picture\n"
    "  background                   show the background picture\n"
    "  camera <0-9>                 show a Video for Windows camera\n"
    "  source <file|screen|N>       select a source by its selector\n"
    "  screen cursor                show the screen around the mouse cursor\n"
    "  screen window <handle|title> [--fit copy|stretch|aspect]\n"
    "  screen rect <left> <top> <right> <bottom> [--fit copy|stretch|aspect]\n"
    "  pause                        pause or resume\n"
    "  stop                         stop (a file goes back to its start)\n"
    "  seek <seconds>               jump to a position in the file\n"
    "  rate <factor>                set the playback rate (1.0 is normal speed)\n"
    "  loop <on|off>                start a file again when it ends\n"
    "  sound <on|off>               play a film's sound, or open no sound device for it\n"
    "  cameras                      list the installed camera drivers\n"
    "  quit                         close the control program\n"
    "\n"
    "Options:\n"
    "  --slot N      the control program of camera slot N (needed when several run)\n"
    "  --pid P       the control program with process id P\n"
    "  --wait[=MS]   after a command, wait until the camera has taken it (default 10000)\n"
    "  --help        show this text\n"
    "\n"
    "Exit codes: 0 done; 1 wrong usage; 2 no control program runs; 3 several run, choose\n"
    "one with --slot or --pid; 4 none runs on that slot or with that id; 5 the control program "
    "refused the command;\n"
    "6 no answer, or the camera did not take the command in time; 7 the window to show was\n"
    "not found.\n";

constexpr DWORD kAnswerMs = 10000;

int Fail(int code, const char* fmt, ...) {
  std::fputs("ZOZctl: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return code;
}

struct Controller {
  HWND hwnd;
  int nSlot;
  DWORD dwPid;
};

std::vector<Controller> FindControllers() {
  std::vector<Controller> found;
  UINT query = RegisterWindowMessageA(corva::kQuerySlotMessage);
  HWND hwnd = nullptr;
  while ((hwnd = FindWindowExA(nullptr, hwnd, corva::kControllerWindowClass, nullptr))) {
    DWORD_PTR slot = 0;
    if (!SendMessageTimeoutA(hwnd, query, 0, 0, SMTO_NORMAL, kAnswerMs, &slot)) continue;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    found.push_back({hwnd, static_cast<int>(slot), pid});
  }
  return found;
}

// The reply window that receives the control program's status text.
std::string g_strReply;
bool g_bReplied = false;

LRESULT CALLBACK ReplyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds && cds->dwData == corva::kCopyStatusReply && cds->lpData) {
      const char* p = static_cast<const char*>(cds->lpData);
      g_strReply.assign(p, strnlen(p, cds->cbData));
      g_bReplied = true;
      return TRUE;
    }
    return FALSE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND ReplyWindow() {
  static HWND hwnd = nullptr;
  if (hwnd) return hwnd;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ReplyProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = corva::kCompanionReplyClass;
  RegisterClassA(&wc);
  hwnd = CreateWindowExA(0, corva::kCompanionReplyClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         wc.hInstance, nullptr);
  return hwnd;
}

// Sends one request; false when the control program did not answer in time.
bool Request(HWND target, uint32_t kind, const void* data, DWORD cb, LRESULT* pResult,
             HWND from = nullptr) {
  COPYDATASTRUCT cds = {kind, cb, const_cast<void*>(data)};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(target, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                           reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, kAnswerMs, &result))
    return false;
  *pResult = static_cast<LRESULT>(result);
  return true;
}

bool QueryStatus(HWND target, std::string* pText) {
  HWND reply = ReplyWindow();
  if (!reply) return false;
  g_bReplied = false;
  LRESULT result = 0;
  if (!Request(target, corva::kCopyStatus, nullptr, 0, &result, reply) ||
      result != corva::kResultOk)
    return false;
  // The reply is sent while our request waits; take anything still queued.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  if (!g_bReplied) return false;
  *pText = g_strReply;
  return true;
}

std::string StatusValue(const std::string& text, const char* key) {
  std::string k = std::string(key) + "=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, k.size(), k) == 0)
      return text.substr(pos + k.size(), end - pos - k.size());
    pos = end + 1;
  }
  return std::string();
}

bool ParseLong(const std::string& s, long long lo, long long hi, long long* pOut) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *pOut = v;
  return true;
}

bool ParseFit(std::vector<std::string>* pArgs, uint32_t* pFit, std::string* pError) {
  *pFit = corva::SCREEN_FIT_ASPECT;
  for (size_t i = 0; i < pArgs->size(); ++i) {
    if ((*pArgs)[i] != "--fit") continue;
    if (i + 1 >= pArgs->size()) {
      *pError = "--fit needs copy, stretch or aspect";
      return false;
    }
    const std::string& v = (*pArgs)[i + 1];
    if (v == "copy")
      *pFit = corva::SCREEN_FIT_COPY;
    else if (v == "stretch")
      *pFit = corva::SCREEN_FIT_STRETCH;
    else if (v == "aspect")
      *pFit = corva::SCREEN_FIT_ASPECT;
    else {
      *pError = "unknown fit mode '" + v + "' (copy, stretch or aspect)";
      return false;
    }
    pArgs->erase(pArgs->begin() + i, pArgs->begin() + i + 2);
    return true;
  }
  return true;
}

struct FindCtx {
  const std::string* what;
  HWND found;
};

BOOL CALLBACK MatchTitle(HWND hwnd, LPARAM lParam) {
  auto* c = reinterpret_cast<FindCtx*>(lParam);
  char title[512];
  if (!IsWindowVisible(hwnd) || GetWindowTextA(hwnd, title, sizeof title) <= 0) return TRUE;
  if (std::strstr(title, c->what->c_str())) {
    c->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// A window by its handle, its exact title or a part of its title.
HWND FindTarget(const std::string& what) {
  long long handle = 0;
  if (ParseLong(what, 1, 0xFFFFFFFFLL, &handle)) {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    return IsWindow(hwnd) ? hwnd : nullptr;
  }
  if (HWND hwnd = FindWindowA(nullptr, what.c_str())) return hwnd;
  FindCtx ctx{&what, nullptr};
  EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

struct Options {
  int nSlot = -1;
  long long nPid = -1;
  bool bWait = false;
  DWORD dwWaitMs = 10000;
};

// Builds the command for the arguments; an empty result with a message means wrong usage.
bool BuildCommand(std::vector<std::string> args, corva::ControlCommand* pCmd, int* pExit,
                  std::string* pError) {
  const std::string verb = args[0];
  args.erase(args.begin());
  corva::ControlCommand c;
  *pExit = kExitUsage;
  auto need = [&](size_t n) {
    if (args.size() == n) return true;
    *pError = "'" + verb + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") +
              " (see --help)";
    return false;
  };

  if (verb == "play") {
    if (!need(1)) return false;
    if (args[0].size() > corva::kMaxPathBytes) {
      *pError = "the path is longer than 255 bytes: " + args[0];
      return false;
    }
    char full[MAX_PATH * 2] = {};
    DWORD n = GetFullPathNameA(args[0].c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) {
      *pError = "cannot make a full path of '" + args[0] + "'";
      return false;
    }
    if (std::strlen(full) > corva::kMaxPathBytes) {
      *pError = "the path is longer than 255 bytes: " + std::string(full);
      return false;
    }
    if (GetFileAttributesA(full) == INVALID_FILE_ATTRIBUTES)
      std::fprintf(stderr, "ZOZctl: warning: %s does not exist; the camera will say so\n", full);
    c.type = corva::CTRL_PLAY_FILE;
    std::strcpy(c.path, full);
  } else if (verb == "sound") {
    if (!need(1)) return false;
    if (args[0] != "on" && args[0] != "off") {
      *pError = "'sound' takes on or off, not '" + args[0] + "'";
      return false;
    }
    c.type = corva::CTRL_SET_SOUND;
    c.setting = args[0] == "on" ? 1 : 0;
  } else if (verb == "background") {
    if (!need(0)) return false;
    c.type = corva::CTRL_PLAY_FILE;
  } else if (verb == "camera") {
    long long n = 0;
    if (!need(1)) return false;
    if (!ParseLong(args[0], 0, 9, &n)) {
      *pError = "the camera is a number from 0 to 9, not '" + args[0] + "'";
      return false;
    }
    c.type = corva::CTRL_SELECT_SOURCE;
    c.selector = static_cast<uint32_t>(n);
  } else if (verb == "source") {
    if (!need(1)) return false;
    long long n = 0;
    c.type = corva::CTRL_SELECT_SOURCE;
    if (args[0] == "file")
      c.selector = corva::SOURCE_FILE;
    else if (args[0] == "screen")
      c.selector = corva::SOURCE_SCREEN;
    else if (ParseLong(args[0], 0, 0xFFFFFFFFLL, &n))
      c.selector = static_cast<uint32_t>(n);
    else {
      *pError = "the source is file, screen or a number, not '" + args[0] + "'";
      return false;
    }
  } else if (verb == "screen") {
    uint32_t fit = 0;
    if (!ParseFit(&args, &fit, pError)) return false;
    if (args.empty()) {
      *pError = "'screen' needs cursor, window or rect (see --help)";
      return false;
    }
    const std::string how = args[0];
    args.erase(args.begin());
    if (how == "cursor") {
      if (!args.empty()) {
        *pError = "'screen cursor' takes no arguments";
        return false;
      }
      c.type = corva::CTRL_SCREEN_CURSOR;
    } else if (how == "window") {
      if (args.size() != 1) {
        *pError = "'screen window' takes a window handle or title";
        return false;
      }
      HWND target = FindTarget(args[0]);
      if (!target) {
        *pExit = kExitNoWindow;
        *pError = "no window '" + args[0] + "' was found";
        return false;
      }
      c.type = corva::CTRL_SCREEN_WINDOW;
      c.fit = fit;
      c.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    } else if (how == "rect") {
      long long v[4];
      if (args.size() != 4) {
        *pError = "'screen rect' takes left, top, right and bottom";
        return false;
      }
      for (int i = 0; i < 4; ++i) {
        if (!ParseLong(args[i], INT32_MIN, INT32_MAX, &v[i])) {
          *pError = "'" + args[i] + "' is not a coordinate";
          return false;
        }
      }
      if (v[2] <= v[0] || v[3] <= v[1]) {
        *pError = "the rectangle needs right > left and bottom > top";
        return false;
      }
      c.type = corva::CTRL_SCREEN_RECT;
      c.fit = fit;
      c.rect = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                static_cast<int32_t>(v[3])};
    } else {
      *pError = "'screen " + how + "' is not known: cursor, window or rect";
      return false;
    }
  } else if (verb == "pause" || verb == "stop") {
    if (!need(0)) return false;
    c.type = verb == "pause" ? corva::CTRL_PAUSE : corva::CTRL_STOP;
  } else if (verb == "seek") {
    long long s = 0;
    if (!need(1)) return false;
    if (!ParseLong(args[0], INT32_MIN, INT32_MAX, &s)) {
      *pError = "the position is a whole number of seconds, not '" + args[0] + "'";
      return false;
    }
    c.type = corva::CTRL_SEEK;
    c.seconds = static_cast<int32_t>(s);
  } else if (verb == "rate") {
    if (!need(1)) return false;
    char* end = nullptr;
    double r = std::strtod(args[0].c_str(), &end);
    if (args[0].empty() || *end || !std::isfinite(r) || r <= 0) {
      *pError = "the rate is a positive number, not '" + args[0] + "'";
      return false;
    }
    c.type = corva::CTRL_SET_RATE;
    c.rate = r;
  } else {
    *pError = "unknown command '" + verb + "' (see --help)";
    return false;
  }
  *pCmd = c;
  return true;
}

int Choose(const Options& opt, Controller* pOut) {
  std::vector<Controller> all = FindControllers();
  if (all.empty()) return Fail(kExitNoController, "no control program (ZOZevazor.exe) is running");
  std::vector<Controller> match;
  for (const Controller& c : all) {
    if ((opt.nSlot < 0 || c.nSlot == opt.nSlot) &&
        (opt.nPid < 0 || static_cast<long long>(c.dwPid) == opt.nPid))
      match.push_back(c);
  }
  if (match.empty()) {
    if (opt.nPid >= 0)
      return Fail(kExitNoSuchSlot, "no control program runs with process id %lld", opt.nPid);
    return Fail(kExitNoSuchSlot, "no control program runs on slot %d", opt.nSlot);
  }
  if (match.size() > 1) {
    std::string which;
    for (const Controller& c : match)
      which += " " + std::to_string(c.nSlot) + " (pid " + std::to_string(c.dwPid) + ")";
    return Fail(kExitAmbiguous,
                "%u control programs run, on slots%s; choose one with --slot or --pid",
                static_cast<unsigned>(match.size()), which.c_str());
  }
  *pOut = match[0];
  return kExitOk;
}

int WaitTaken(HWND target, DWORD dwMs) {
  DWORD start = GetTickCount();
  for (;;) {
    std::string text;
    if (!QueryStatus(target, &text))
      return Fail(kExitTimeout, "the control program stopped answering");
    if (StatusValue(text, "pending") == "0" && StatusValue(text, "mailbox") == "empty")
      return kExitOk;
    if (GetTickCount() - start > dwMs)
      return Fail(kExitTimeout,
                  "the camera has not taken the command within %lu ms (is a program using the "
                  "camera running?)",
                  dwMs);
    Sleep(20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a == "--slot") {
      long long n = 0;
      if (i + 1 >= argc || !ParseLong(argv[i + 1], 0, 15, &n))
        return Fail(kExitUsage, "--slot needs a slot number from 1 to 15");
      opt.nSlot = static_cast<int>(n);
      ++i;
    } else if (a == "--pid") {
      if (i + 1 >= argc || !ParseLong(argv[i + 1], 0, 0xFFFFFFFFLL, &opt.nPid))
        return Fail(kExitUsage, "--pid needs a process id");
      ++i;
    } else if (a == "--wait") {
      opt.bWait = true;
    } else if (a.compare(0, 7, "--wait=") == 0) {
      long long ms = 0;
      if (!ParseLong(a.substr(7), 0, 3600000, &ms))
        return Fail(kExitUsage, "--wait=MS needs a number of milliseconds");
      opt.bWait = true;
      opt.dwWaitMs = static_cast<DWORD>(ms);
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string& verb = args[0];

  if (verb == "cameras") {
    if (args.size() != 1) return Fail(kExitUsage, "'cameras' takes no arguments");
    int installed = 0;
    for (const VfwDriver& d : ListVfwDrivers()) {
      if (!d.bInstalled) continue;
      std::printf("%d\t%s\n", d.nIndex, d.strName.c_str());
      ++installed;
    }
    if (!installed) std::printf("no camera driver is installed\n");
    return kExitOk;
  }

  if (verb == "list") {
    if (args.size() != 1) return Fail(kExitUsage, "'list' takes no arguments");
    std::vector<Controller> all = FindControllers();
    if (all.empty())
      return Fail(kExitNoController, "no control program (ZOZevazor.exe) is running");
    for (const Controller& c : all) {
      std::string text;
      std::string host = QueryStatus(c.hwnd, &text) ? StatusValue(text, "host") : "?";
      std::printf("slot %d\tpid %lu\thost %s\n", c.nSlot, c.dwPid,
                  host.empty() ? "(none yet)" : host.c_str());
    }
    return kExitOk;
  }

  // Everything else goes to one control program; check the arguments before looking for it.
  corva::ControlCommand cmd;
  bool isCommand = verb != "status" && verb != "loop" && verb != "quit";
  uint32_t loopOn = 0;
  if (isCommand) {
    int code = kExitUsage;
    std::string error;
    if (!BuildCommand(args, &cmd, &code, &error)) return Fail(code, "%s", error.c_str());
  } else if (verb == "loop") {
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off"))
      return Fail(kExitUsage, "'loop' takes on or off");
    loopOn = args[1] == "on";
  } else if (args.size() != 1) {
    return Fail(kExitUsage, "'%s' takes no arguments", verb.c_str());
  }

  Controller target{};
  if (int code = Choose(opt, &target)) return code;

  if (verb == "status") {
    std::string text;
    if (!QueryStatus(target.hwnd, &text))
      return Fail(kExitTimeout, "the control program on slot %d did not answer", target.nSlot);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
  }

  LRESULT result = 0;
  bool answered = false;
  if (verb == "loop") {
    answered = Request(target.hwnd, corva::kCopyLoop, &loopOn, sizeof loopOn, &result);
  } else if (verb == "quit") {
    answered = Request(target.hwnd, corva::kCopyQuit, nullptr, 0, &result);
  } else {
    uint8_t buf[corva::kMaxMessageSize];
    uint32_t cb = corva::EncodeCommand(cmd, buf, sizeof buf);
    if (cb == 0) return Fail(kExitUsage, "the command cannot be encoded");
    answered = Request(target.hwnd, corva::kCopyCommand, buf, cb, &result);
  }
  if (!answered)
    return Fail(kExitTimeout, "the control program on slot %d did not answer", target.nSlot);
  switch (result) {
    case corva::kResultOk:
      break;
    case corva::kResultNotConnected:
      return Fail(kExitRefused, "the control program on slot %d has no mailbox (bad slot?)",
                  target.nSlot);
    case corva::kResultBadCommand:
      return Fail(kExitRefused, "the control program refused the command");
    default:
      return Fail(kExitRefused, "the control program does not know this request");
  }
  if (opt.bWait && isCommand) return WaitTaken(target.hwnd, opt.dwWaitMs);
  return kExitOk;
}
