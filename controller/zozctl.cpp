// ZOZctl: drives the running control program ZOZevazor.exe from the command line. Every
// command goes to the control program's window, which sends it into the camera's mailbox
// itself.
#include <windows.h>
#include <dshow.h>
#include <shellapi.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/codec/cameras.h"
#include "control/codec/ctrl_codec.h"
#include "control/codec/feed_ring.h"
#include "controller/ansi_path.h"
#include "controller/camera_count.h"
#include "controller/companion_protocol.h"
#include "controller/feed_info.h"
#include "controller/settings_table.h"
#include "controller/vfw_drivers.h"
#include "feed/corva_feed.h"
#include "mf/virtual_camera.h"

namespace {

// These numbers are what scripts test and what the help spells out under "Exit codes", so a value
// added or moved here has to be changed in kUsageTail too.
enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,
  kExitNoController = 2,
  kExitAmbiguous = 3,
  kExitNoSuchApp = 4,
  kExitRefused = 5,
  kExitTimeout = 6,
  kExitNoWindow = 7,
  kExitNoFile = 8,
  kExitOutOfRange = 9,
  kExitNoDriver = 10,
  kExitNoApp = 11,
  kExitCannotPlay = 12,
  kExitNeedsWindows11 = 13,
};

// The help: these lines, the verbs that send a command (kCommandVerbs), the settings
// (settings_table.h), then kUsageTail.
const char kUsageHead[] =
    "Usage: ZOZctl [--camera K] [--pid P | --app NAME] [--wait[=MS]] <command> [arguments]\n"
    "\n"
    "Drives the running ZOZevazor.exe, the control program of the Corvane camera. Commands\n"
    "about what a camera shows go to the one application that uses the camera; when several\n"
    "do, choose one with --pid or --app. With several cameras, --camera K addresses the\n"
    "applications of camera K (all of them) and K's settings.\n"
    "\n"
    "Commands:\n"
    "  list                         list the applications that use the camera\n"
    "  status [--json]              print what the application's camera shows\n"
    "  formats                      list the formats the camera offers\n"
    "  feeds                        list the feeds that exist, with their producers\n";
const char kUsageSettings[] =
    "Settings of a camera (the first camera's unless --camera), kept for the user:\n";
// The verbs in this text are handled by main outside kCommandVerbs, so their help is written by
// hand. A change to feed, mfcamera, twin, cameras or quit does not reach the help by itself, as a
// change to a row of the verb table does.
const char kUsageTail[] =
    "Sending frames:\n"
    "  feed WxH@FPS:SUBTYPE [--name N] [--quiet] [--no-show]\n"
    "                               send raw frames read from standard input (RGB24, RGB32,\n"
    "                               YUY2, NV12 or I420, top-down rows) as feed N (\"default\"),\n"
    "                               shown in the chosen application (all of them without\n"
    "                               --pid or --app) unless --no-show; frames per second on\n"
    "                               standard error once a second unless --quiet\n"
    "The Media Foundation camera (Windows 11), while it is installed:\n"
    "  mfcamera install [--feed N] | remove | status\n"
    "  twin file <file> | picture | screen [cursor | window W | rect L T R B] [--fit F]\n"
    "                               what it shows (as the camera's play and screen commands;\n"
    "                               screen alone: all of it; picture: the idle picture)\n"
    "  twin status                  whether its producer runs, and what it shows\n"
    "Others:\n"
    "  cameras                      list the installed camera drivers\n"
    "  cameras <1-4>                how many Corvane cameras applications see (as an\n"
    "                               administrator; registers the installed filters again)\n"
    "  quit                         close the control program\n"
    "\n"
    "Options:\n"
    "  --pid P       the application with process id P\n"
    "  --app NAME    the application whose program is NAME (\"CorvaRecord\" or \"x.exe\")\n"
    "  --camera K    the applications and settings of camera K (1 to 4)\n"
    "  --wait[=MS]   after a command, wait until the camera has taken it (default 10000);\n"
    "                after 'play', also whether it plays the file (exit code 12 if not)\n"
    "  --help        show this text\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  wrong usage\n"
    "  2  the control program does not run\n"
    "  3  several applications use the camera: choose one with --pid or --app\n"
    "  4  no application with that process id or name uses the camera\n"
    "  5  the control program refused the request\n"
    "  6  no answer, or the camera did not take the command in time\n"
    "  7  the window to show was not found\n"
    "  8  the file does not exist\n"
    "  9  a value out of range: a seek beyond the file, a rate, a source, a number of cameras\n"
    "  10 no camera driver with that number\n"
    "  11 no application uses the camera\n"
    "  12 the camera cannot play the file and shows its error picture (play --wait)\n"
    "  13 mfcamera: this system has no software cameras (needs Windows 11); nothing changed\n";

// The limit for one answer in milliseconds, applied to each window asked and each request sent. It
// is separate from --wait, which bounds how long WaitTaken keeps asking; a single question in that
// loop still has this limit of its own.
constexpr DWORD kAnswerMs = 10000;

// Prints one line to standard error and hands the code back, so that a caller can write "return
// Fail(...)" and standard output stays free for results. The format is printf's: text from outside
// goes in as an argument to "%s", since a '%' in it would otherwise be read as a conversion.
int Fail(int code, const char* fmt, ...) {
  std::fputs("ZOZctl: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return code;
}

// The first call measures and the second converts. With -1 as the length the count includes the
// closing null: "abc" gives n = 4, and the resize brings the string back to 3 so that later
// appends and comparisons work. Characters the code page lacks are replaced, which is why file
// arguments go to CameraPath in their wide form.
std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// The control program of the session (of --section, for tests).
HWND FindController(const std::string& section) {
  const UINT query = RegisterWindowMessageA(corva::kQuerySectionMessage);
  const uint32_t tag = corva::SectionTag(section.c_str());
  HWND hwnd = nullptr;
  // Handing the last window back continues the search behind it, so several control programs can
  // run side by side and each is asked for the tag of its section. One that gives another tag, or
  // no answer in time, is passed over.
  while ((hwnd = FindWindowExA(nullptr, hwnd, corva::kControllerWindowClass, nullptr))) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(hwnd, query, 0, 0, SMTO_NORMAL, kAnswerMs, &answer) &&
        static_cast<uint32_t>(answer) == tag)
      return hwnd;
  }
  return nullptr;
}

// The reply window that receives the control program's texts.
std::string g_strReply;
// Tells an empty text from no text at all, which g_strReply alone cannot do: a list without
// applications may well be empty.
bool g_bReplied = false;

// Takes only the reply kind of WM_COPYDATA. The text is copied at once because the block belongs
// to the sender and is valid only until this returns. strnlen stops at cbData, so a text without a
// closing null is still read within its block.
LRESULT CALLBACK ReplyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds && cds->dwData == corva::kCopyTextReply && cds->lpData) {
      const char* p = static_cast<const char*>(cds->lpData);
      g_strReply.assign(p, strnlen(p, cds->cbData));
      g_bReplied = true;
      return TRUE;
    }
    return FALSE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The window is made at the first text request and reused afterwards, so the class is registered
// once. HWND_MESSAGE makes it a message-only window: it is not shown, and EnumWindows does not
// list it. When creation fails the handle stays null, and the next call tries again.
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
  // The window in "from" travels as wParam, where WM_COPYDATA names its sender, so the control
  // program knows where to send a text. The cast is needed because lpData is not const; nothing is
  // written through it here.
  COPYDATASTRUCT cds = {kind, cb, const_cast<void*>(data)};
  DWORD_PTR result = 0;
  // SMTO_NORMAL lets this thread handle messages sent to it while it waits. The reply text arrives
  // as such a message, in ReplyProc; with SMTO_BLOCK the control program would wait for this
  // program while this program waits for it, until the time ran out.
  if (!SendMessageTimeoutA(target, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                           reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, kAnswerMs, &result))
    return false;
  *pResult = static_cast<LRESULT>(result);
  return true;
}

// A request answered with a text; the result code, or 0 when there was no answer.
LRESULT TextRequest(HWND target, uint32_t kind, const void* data, DWORD cb, std::string* pText) {
  HWND reply = ReplyWindow();
  if (!reply) return 0;
  // Cleared before each request: WaitTaken asks again and again, and a flag left from the previous
  // reply would pass the old text off as the new answer.
  g_bReplied = false;
  LRESULT result = 0;
  if (!Request(target, kind, data, cb, &result, reply)) return 0;
  // The reply is sent while our request waits; take anything still queued.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // An OK without a text counts as no answer, so a caller that tests for kResultOk may read *pText
  // without a further check. Other codes pass through unchanged, for Refused to explain.
  if (result == corva::kResultOk && !g_bReplied) return 0;
  *pText = g_strReply;
  return result;
}

// Looks up one value in a text of "key=value" lines. The key is compared at the start of a line
// with its '=' included, so "rate" does not hit a line "framerate=30". With the lines pid=42 and
// pending=0, asking for "pending" skips the first and gives "0". A missing key and an empty value
// both give an empty string.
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

// The whole string must be a number within lo and hi, both included, and *pOut changes only on
// success. Base 0 lets the prefix decide: "0x1F" is 31 and "010" is 8, while "08" and "12x" fail
// because the conversion stops before the end.
bool ParseLong(const std::string& s, long long lo, long long hi, long long* pOut) {
  if (s.empty()) return false;
  // strtoll reports overflow through errno and leaves it alone on success, so a value from an
  // earlier call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *pOut = v;
  return true;
}

// Takes "--fit MODE" out of the arguments wherever it stands, so that ScreenVerb can count what is
// left: "window Notes --fit copy" becomes "window Notes" with SCREEN_FIT_COPY. Without the option
// the list stays as it is and the fit is aspect. Just the first pair is removed; a second one
// stays and makes the verb refuse the arguments.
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

// Carries the text in and the window out through the single LPARAM that EnumWindows passes to its
// callback. The pointer is to FindTarget's own argument, which stays valid because EnumWindows
// returns only after its last callback.
struct FindCtx {
  const std::string* what;
  HWND found;
};

// TRUE continues the enumeration and FALSE ends it, so the first match wins. Invisible and
// untitled windows are passed over. The comparison respects upper and lower case and sees at most
// the first 511 characters of a title.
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
  // An argument that reads as a number is settled here either way: "1234" that is no window gives
  // null and is not looked up as a title. The bound is 32 bits, as wide as the command's window
  // field; Windows keeps window handles within 32 bits in 64-bit programs too.
  if (ParseLong(what, 1, 0xFFFFFFFFLL, &handle)) {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    return IsWindow(hwnd) ? hwnd : nullptr;
  }
  // The whole title goes before parts of titles, so "Notes" finds the window called just that even
  // if "Notes - old" would come first in the enumeration.
  if (HWND hwnd = FindWindowA(nullptr, what.c_str())) return hwnd;
  FindCtx ctx{&what, nullptr};
  EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

// A file argument as the camera takes it; the exit code and message when it cannot.
bool CameraPath(const std::wstring& arg, std::string* pPath, int* pExit, std::string* pError) {
  AnsiPath r = ToAnsiPath(arg, pPath);
  // Converting and existing are separate tests, and a file that converts but is not there joins
  // the kNotFound case, so both ways of missing a file give the same exit code and wording.
  // Because this runs while the command is built, a wrong file name is reported even when no
  // control program is running.
  if (r == AnsiPath::kOk) {
    if (GetFileAttributesA(pPath->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    r = AnsiPath::kNotFound;
  }
  *pExit = r == AnsiPath::kNotFound  ? kExitNoFile
           : r == AnsiPath::kTooLong ? kExitUsage
                                     : kExitRefused;
  *pError = AnsiPathProblem(r, pPath->empty() ? Narrow(arg) : *pPath);
  return false;
}

struct Options {
  // -1 means not given. 0 cannot come from the command line, since --pid starts at 1; in a request
  // it stands for the only application.
  long long nPid = -1;
  std::string strApp;
  uint32_t nCamera = 0;  // --camera: 1 to corva::kMaxCameras; 0 when not given
  std::string strSection;
  bool bWait = false;
  DWORD dwWaitMs = 10000;
};

// What one verb's arguments (the verb taken off) become; false with a message (and an exit
// code, kExitUsage unless the verb sets another) otherwise. wide holds the arguments as
// given, the verb first.
using VerbParser = bool (*)(std::vector<std::string>& args, const std::vector<std::wstring>& wide,
                            corva::ControlCommand* pCmd, int* pExit, std::string* pError);

// Reads the path from wide[1], not from args, because the narrow copy may already have lost
// characters. BuildCommand has checked that there is one argument, and callers keep both lists in
// step. The path is copied without a closing null; pathLength carries its length.
bool PlayVerb(std::vector<std::string>&, const std::vector<std::wstring>& wide,
              corva::ControlCommand* c, int* pExit, std::string* pError) {
  std::string path;
  if (!CameraPath(wide.size() > 1 ? wide[1] : std::wstring(), &path, pExit, pError)) return false;
  c->type = corva::CTRL_PLAY_FILE;
  std::memcpy(c->path, path.data(), path.size());
  c->pathLength = static_cast<uint32_t>(path.size());
  return true;
}

// This is a play command without a path; pathLength keeps the value a new ControlCommand has. main
// tests that length, so that --wait does not judge the outcome here as it does for a file. Twin
// forms the same command for its 'picture'.
bool BackgroundVerb(std::vector<std::string>&, const std::vector<std::wstring>&,
                    corva::ControlCommand* c, int*, std::string*) {
  c->type = corva::CTRL_PLAY_FILE;
  return true;
}

bool CameraVerb(std::vector<std::string>& args, const std::vector<std::wstring>&,
                corva::ControlCommand* c, int*, std::string* pError) {
  long long n = 0;
  // These are the ten indexes that ListVfwDrivers asks about. Whether a driver is installed there
  // is not tested here: that comes back from the control program as kResultNoDriver.
  if (!ParseLong(args[0], 0, 9, &n)) {
    *pError = "the camera is a number from 0 to 9, not '" + args[0] + "'";
    return false;
  }
  c->type = corva::CTRL_SELECT_SOURCE;
  c->selector = static_cast<uint32_t>(n);
  return true;
}

bool SourceVerb(std::vector<std::string>& args, const std::vector<std::wstring>&,
                corva::ControlCommand* c, int*, std::string* pError) {
  // 'feed' is settled first because it is the one form that may have a second word; the others
  // take exactly one. With no second word the default feed name is used.
  if (!args.empty() && args[0] == "feed") {
    if (args.size() > 2) {
      *pError = "'source feed' takes at most a feed name";
      return false;
    }
    const std::string name = args.size() == 2 ? args[1] : corva::kFeedDefaultName;
    // The name is checked before it is copied into the command's path field, because the copy
    // below relies on a valid name being short.
    if (!corva::IsValidFeedName(name.c_str())) {
      *pError = "a feed name has 1 to 32 letters, digits, '-', '_' or '.', not '" + name + "'";
      return false;
    }
    c->type = corva::CTRL_SELECT_FEED;
    std::memcpy(c->path, name.data(), name.size());
    c->pathLength = static_cast<uint32_t>(name.size());
    return true;
  }
  if (args.size() != 1) {
    *pError = "'source' takes 1 argument (see --help)";
    return false;
  }
  // A number may be anything that fits in 32 bits, because the control program decides which
  // selectors exist: 'source 12' is built and sent, and then comes back as kResultOutOfRange. A
  // word that is neither known nor a number is refused here, as wrong usage.
  long long n = 0;
  c->type = corva::CTRL_SELECT_SOURCE;
  if (args[0] == "file") {
    c->selector = corva::SOURCE_FILE;
  } else if (args[0] == "screen") {
    c->selector = corva::SOURCE_SCREEN;
  } else if (ParseLong(args[0], 0, 0xFFFFFFFFLL, &n)) {
    c->selector = static_cast<uint32_t>(n);
  } else {
    *pError = "the source is file, screen, feed or a number, not '" + args[0] + "'";
    return false;
  }
  return true;
}

bool ScreenVerb(std::vector<std::string>& args, const std::vector<std::wstring>&,
                corva::ControlCommand* c, int* pExit, std::string* pError) {
  uint32_t fit = 0;
  // The fit option has to come out first, since each form below counts its remaining arguments and
  // would take "--fit copy" for two of them.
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
    c->type = corva::CTRL_SCREEN_CURSOR;
    return true;
  }
  if (how == "window") {
    if (args.size() != 1) {
      *pError = "'screen window' takes a window handle or title";
      return false;
    }
    // A title is turned into a handle here, and the command carries only the handle. The window
    // therefore has to exist now; a failure gets an exit code of its own instead of the usual one
    // for wrong usage.
    HWND target = FindTarget(args[0]);
    if (!target) {
      *pExit = kExitNoWindow;
      *pError = "no window '" + args[0] + "' was found";
      return false;
    }
    c->type = corva::CTRL_SCREEN_WINDOW;
    c->fit = fit;
    c->window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    return true;
  }
  if (how == "rect") {
    long long v[4];
    if (args.size() != 4) {
      *pError = "'screen rect' takes left, top, right and bottom";
      return false;
    }
    // Coordinates may be negative, as they are left of or above the main monitor: -1920 0 0 1080
    // is an area of 1920 by 1080 to its left. The limits are those of int32_t, so the casts into
    // the rectangle below cannot cut a value.
    for (int i = 0; i < 4; ++i) {
      if (!ParseLong(args[i], INT32_MIN, INT32_MAX, &v[i])) {
        *pError = "'" + args[i] + "' is not a coordinate";
        return false;
      }
    }
    // The last two values are edges, not sizes: 100 100 200 150 is 100 wide and 50 high. Equal
    // edges would leave an empty area, so they are refused as well as reversed ones.
    if (v[2] <= v[0] || v[3] <= v[1]) {
      *pError = "the rectangle needs right > left and bottom > top";
      return false;
    }
    c->type = corva::CTRL_SCREEN_RECT;
    c->fit = fit;
    c->rect = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
               static_cast<int32_t>(v[3])};
    return true;
  }
  *pError = "'screen " + how + "' is not known: cursor, window or rect";
  return false;
}

bool PauseVerb(std::vector<std::string>&, const std::vector<std::wstring>&,
               corva::ControlCommand* c, int*, std::string*) {
  c->type = corva::CTRL_PAUSE;
  return true;
}

bool StopVerb(std::vector<std::string>&, const std::vector<std::wstring>&, corva::ControlCommand* c,
              int*, std::string*) {
  c->type = corva::CTRL_STOP;
  return true;
}

bool SeekVerb(std::vector<std::string>& args, const std::vector<std::wstring>&,
              corva::ControlCommand* c, int*, std::string* pError) {
  char* end = nullptr;
  // strtod leaves end behind the number, so "1.5s" is refused for its 's'. "inf" and "nan" do
  // parse as numbers and are stopped by isfinite, since llround has no usable result for them.
  const double s = std::strtod(args[0].c_str(), &end);
  if (args[0].empty() || *end || !std::isfinite(s)) {
    *pError = "the position is a number of seconds, not '" + args[0] + "'";
    return false;
  }
  // The position goes out in units of 100 nanoseconds: 1.5 seconds become 15000000. From 3e9
  // seconds on the product is not computed, because a large enough input, such as 1e12 seconds,
  // would give 1e19, more than an int64_t holds. Half of the type's limit is sent in its place.
  c->type = corva::CTRL_SEEK;
  // Beyond what the message holds is out of range all the same: the camera's check says so.
  corva::SetSeekPosition(
      c, std::fabs(s) < 3e9 ? std::llround(s * 1e7) : (s < 0 ? INT64_MIN / 2 : INT64_MAX / 2));
  return true;
}

bool RateVerb(std::vector<std::string>& args, const std::vector<std::wstring>&,
              corva::ControlCommand* c, int*, std::string* pError) {
  // Only the form is tested: "fast" is refused here, while 50 is sent and returns as out of range.
  char* end = nullptr;
  double r = std::strtod(args[0].c_str(), &end);
  // Whether it is in range is the control program's answer, as for a seek.
  if (args[0].empty() || *end || !std::isfinite(r)) {
    *pError = "the rate is a number, not '" + args[0] + "'";
    return false;
  }
  c->type = corva::CTRL_SET_RATE;
  c->rate = r;
  return true;
}

// A form of a verb as the help shows it, and what it does (nullptr: the form's line says all).
struct VerbForm {
  const char* synopsis;
  const char* what;
};

// The verbs that send the camera a command: the number of arguments each takes (-1: its
// parser counts them), its parser, the commands of the catalogue it may send, and its forms in
// the help.
struct CommandVerb {
  const char* verb;
  int argc;
  VerbParser parse;
  // Free places are 0, and the compile-time check skips them. The list serves that check alone, so
  // it has to be kept in step by hand with the types the parser really sets.
  uint32_t sends[3];
  // Free places have a null synopsis, which is how UsageText knows to leave them out. A verb with
  // more than three forms needs a larger array.
  VerbForm forms[3];
};
// One row makes a verb complete: BuildCommand finds it by name, checks the number of its arguments
// and calls its parser, and UsageText prints its forms in the order of the rows. Two rows may send
// the same type, as 'play' and 'background' do.
constexpr CommandVerb kCommandVerbs[] = {
    {"play",
     1,
     PlayVerb,
     {corva::CTRL_PLAY_FILE},
     {{"play <file>", "show a media file or a picture"}}},
    {"background",
     0,
     BackgroundVerb,
     {corva::CTRL_PLAY_FILE},
     {{"background", "show the background picture"}}},
    {"camera",
     1,
     CameraVerb,
     {corva::CTRL_SELECT_SOURCE},
     {{"camera <0-9>", "show a Video for Windows camera"}}},
    {"source",
     -1,
     SourceVerb,
     {corva::CTRL_SELECT_SOURCE, corva::CTRL_SELECT_FEED},
     {{"source <file|screen|N>", "select a source by its selector"},
      {"source feed [NAME]", "show the frames another program sends (feed \"default\")"}}},
    {"screen",
     -1,
     ScreenVerb,
     {corva::CTRL_SCREEN_CURSOR, corva::CTRL_SCREEN_WINDOW, corva::CTRL_SCREEN_RECT},
     {{"screen cursor", "show the screen around the mouse cursor"},
      {"screen window <handle|title> [--fit copy|stretch|aspect]", nullptr},
      {"screen rect <left> <top> <right> <bottom> [--fit copy|stretch|aspect]", nullptr}}},
    {"pause", 0, PauseVerb, {corva::CTRL_PAUSE}, {{"pause", "pause or resume"}}},
    {"stop", 0, StopVerb, {corva::CTRL_STOP}, {{"stop", "stop (a file goes back to its start)"}}},
    {"seek",
     1,
     SeekVerb,
     {corva::CTRL_SEEK},
     {{"seek <seconds>", "jump to a position in the file (1.5: one and a half)"}}},
    {"rate",
     1,
     RateVerb,
     {corva::CTRL_SET_RATE},
     {{"rate <factor>", "set the playback rate (0.1 to 10; 1.0 is normal speed)"}}},
};

constexpr bool Sends(const CommandVerb& v, uint32_t type) {
  for (uint32_t t : v.sends)
    if (t && t == type) return true;
  return false;
}

// Every command of the catalogue is sent by a verb, or is a setting's (settings_table.h).
constexpr bool EveryCommandHasAVerb() {
  // The check runs both ways. This loop finds a command that no row lists, unless its first
  // "stored" entry marks it as a setting's; the loop after it finds a row that lists a type the
  // catalogue does not have. Either mistake stops the build at the static_assert.
  for (const corva::CommandKind& kind : corva::kCommandKinds) {
    bool found = kind.stored[0] != nullptr;
    for (const CommandVerb& v : kCommandVerbs) found = found || Sends(v, kind.type);
    if (!found) return false;
  }
  for (const CommandVerb& v : kCommandVerbs)
    for (uint32_t t : v.sends)
      if (t && !corva::FindCommandKind(t)) return false;
  return true;
}
static_assert(EveryCommandHasAVerb(), "a command of the catalogue that no verb sends");

// Builds the command for the arguments; false with a message and an exit code otherwise.
bool BuildCommand(std::vector<std::string> args, const std::vector<std::wstring>& wide,
                  corva::ControlCommand* pCmd, int* pExit, std::string* pError) {
  // args is a copy, so the verb can be taken off without touching the caller's list. wide keeps
  // its verb: a parser's first argument is args[0] in one list and wide[1] in the other.
  const std::string verb = args[0];
  args.erase(args.begin());
  *pExit = kExitUsage;
  for (const CommandVerb& v : kCommandVerbs) {
    if (verb != v.verb) continue;
    // Once this has passed, the parser of a row with a fixed count may use args[0] without looking
    // at the size. Rows with -1 skip it and have to count for themselves.
    if (v.argc >= 0 && args.size() != static_cast<size_t>(v.argc)) {
      *pError = "'" + verb + "' takes " + std::to_string(v.argc) + " argument" +
                (v.argc == 1 ? "" : "s") + " (see --help)";
      return false;
    }
    // The parser fills a fresh command, which is copied out only on success, so a refused one
    // leaves the caller's untouched. The exit code was set to wrong usage before the loop; a
    // parser changes it only for another kind of failure, as ScreenVerb does for a window it
    // cannot find.
    corva::ControlCommand c;
    if (!v.parse(args, wide, &c, pExit, pError)) return false;
    *pCmd = c;
    return true;
  }
  *pError = "unknown command '" + verb + "' (see --help)";
  return false;
}

// The synopsis is padded to 28 characters, so the explanation starts after 31, in line with the
// lines written by hand. A longer synopsis is not cut but pushes its explanation to the right. A
// whole line has to fit in the buffer: snprintf would cut the rest, its line end included.
void AddHelpLine(std::string* pText, const std::string& synopsis, const char* what) {
  char line[160];
  if (what)
    std::snprintf(line, sizeof line, "  %-28s %s\n", synopsis.c_str(), what);
  else
    std::snprintf(line, sizeof line, "  %s\n", synopsis.c_str());
  *pText += line;
}

// Puts the help together from the same tables that the verbs and settings are looked up in, so a
// new row shows up without a change here. main prints it to standard output for --help, and to
// standard error when no command is given.
std::string UsageText() {
  std::string text = kUsageHead;
  for (const CommandVerb& v : kCommandVerbs)
    for (const VerbForm& f : v.forms)
      if (f.synopsis) AddHelpLine(&text, f.synopsis, f.what);
  text += kUsageSettings;
  AddHelpLine(&text, std::string(kPictureSetting.verb) + " " + kPictureSetting.Synopsis(),
              kPictureSetting.help);
  AddHelpLine(&text, std::string(kFitSetting.verb) + " " + kFitSetting.Synopsis(),
              kFitSetting.help);
  for (const SwitchSetting& row : kSwitchSettings)
    AddHelpLine(&text, std::string(row.verb) + " <on|off>", row.help);
  return text + kUsageTail;
}

// One line of the control program's list: "pid<TAB>source<TAB>host<TAB>camera".
struct ListedApp {
  uint32_t pid = 0;
  std::string host;
  uint32_t camera = 1;
};

// With TAB for the tab character, "812 TAB file TAB C:\cam\x.exe TAB 2" gives process 812, that
// host and camera 2. A line with fewer than two tabs has no host to read and is dropped, so the
// result can have fewer entries than the text has lines. An empty text gives an empty list.
std::vector<ListedApp> ParseList(const std::string& list) {
  std::vector<ListedApp> apps;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(at, end - at);
    at = end + 1;
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    const size_t t3 = line.find('\t', t2 + 1);
    ListedApp a;
    a.pid = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
    // Without a third tab the host runs to the end of the line; with one it stops just before it.
    a.host = line.substr(t2 + 1, t3 == std::string::npos ? std::string::npos : t3 - t2 - 1);
    // A control program that does not say serves camera 1 only.
    if (t3 != std::string::npos)
      a.camera = static_cast<uint32_t>(std::strtoul(line.c_str() + t3 + 1, nullptr, 10));
    apps.push_back(a);
  }
  return apps;
}

// Compares without the folder and without regard to case, with or without ".exe":
// C:\cam\CorvaRecord.exe matches both "corvarecord" and "CorvaRecord.exe". The size test keeps a
// file named just ".exe" from being reduced to an empty name.
bool SameProgram(const std::string& host, const std::string& app) {
  size_t slash = host.find_last_of("\\/");
  std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  std::string bare = name.size() > 4 && lstrcmpiA(name.c_str() + name.size() - 4, ".exe") == 0
                         ? name.substr(0, name.size() - 4)
                         : name;
  return lstrcmpiA(name.c_str(), app.c_str()) == 0 || lstrcmpiA(bare.c_str(), app.c_str()) == 0;
}

// The process id of the application the options name (0: the only one).
int ChooseApp(HWND controller, const Options& opt, uint32_t* pPid) {
  *pPid = opt.nPid >= 0 ? static_cast<uint32_t>(opt.nPid) : 0;
  // Without --app nothing is asked: the given process id, or 0, goes into the request as it is,
  // and the control program judges it. Its answers for an unknown or ambiguous application reach
  // the user through Refused. A name has to be resolved here because requests carry process ids
  // only.
  if (opt.strApp.empty()) return kExitOk;
  std::string list;
  if (!TextRequest(controller, corva::kCopyList, nullptr, 0, &list))
    return Fail(kExitTimeout, "the control program did not answer");
  std::vector<uint32_t> found;
  for (const ListedApp& a : ParseList(list))
    if (SameProgram(a.host, opt.strApp)) found.push_back(a.pid);
  if (found.empty())
    return Fail(kExitNoSuchApp, "no application '%s' uses the camera", opt.strApp.c_str());
  if (found.size() > 1)
    return Fail(kExitAmbiguous, "%u applications '%s' use the camera; choose one with --pid",
                static_cast<unsigned>(found.size()), opt.strApp.c_str());
  *pPid = found[0];
  return kExitOk;
}

// The applications the options name. Without --camera: the one of ChooseApp (0: the only
// one). With it: that camera's applications, narrowed by --pid or --app; bOne asks for
// exactly one.
int ChooseApps(HWND controller, const Options& opt, bool bOne, std::vector<uint32_t>* pPids) {
  pPids->clear();
  // Without --camera there is one entry, which may be 0. With it the list is filtered below and an
  // empty result is an error. Success therefore means at least one entry, which main relies on
  // when it reads pids[0].
  if (!opt.nCamera) {
    uint32_t pid = 0;
    if (int code = ChooseApp(controller, opt, &pid)) return code;
    pPids->push_back(pid);
    return kExitOk;
  }
  std::string list;
  if (!TextRequest(controller, corva::kCopyList, nullptr, 0, &list))
    return Fail(kExitTimeout, "the control program did not answer");
  for (const ListedApp& a : ParseList(list)) {
    // The three conditions add up: --camera 2 with --app keeps the applications on camera 2 that
    // run that program. A process id that exists but uses another camera is dropped here too.
    if (a.camera != opt.nCamera) continue;
    if (opt.nPid >= 0 && a.pid != static_cast<uint32_t>(opt.nPid)) continue;
    if (!opt.strApp.empty() && !SameProgram(a.host, opt.strApp)) continue;
    pPids->push_back(a.pid);
  }
  // Two reasons are told apart for scripts: a process id or name that matched nothing gives exit
  // code 4, and a camera nobody uses gives 11.
  if (pPids->empty()) {
    if (opt.nPid >= 0 || !opt.strApp.empty())
      return Fail(kExitNoSuchApp, "no such application uses camera %u",
                  static_cast<unsigned>(opt.nCamera));
    return Fail(kExitNoApp, "no application uses camera %u now",
                static_cast<unsigned>(opt.nCamera));
  }
  // Only a caller that needs a single answer asks for this, as main does for 'status'. Other
  // commands go to all the applications found.
  if (bOne && pPids->size() > 1)
    return Fail(kExitAmbiguous,
                "%u applications use camera %u (see 'ZOZctl list'); choose one with --pid or "
                "--app",
                static_cast<unsigned>(pPids->size()), static_cast<unsigned>(opt.nCamera));
  return kExitOk;
}

// Turns the control program's result into a message and an exit code. 0 is treated as no answer,
// since that is what TextRequest returns then. pid appears only in a message; callers whose
// request names no application pass 0. A code without a case of its own ends as a general refusal.
int Refused(LRESULT result, uint32_t pid, const Options& opt) {
  switch (result) {
    case corva::kResultOk:
      return kExitOk;
    case 0:
      return Fail(kExitTimeout, "the control program did not answer");
    case corva::kResultNotConnected:
      return Fail(kExitRefused, "the camera of that application cannot be reached");
    case corva::kResultNoFile:
      return Fail(kExitNoFile, "the file does not exist");
    case corva::kResultOutOfRange:
      return Fail(kExitOutOfRange,
                  "the value is out of range (a seek beyond the file, a rate outside 0.1 to 10, "
                  "or a source other than a camera 0 to 9, file or screen)");
    case corva::kResultNoDriver:
      return Fail(kExitNoDriver, "no camera driver with that number is installed");
    case corva::kResultNoSuchApp:
      return Fail(kExitNoSuchApp, "no application with process id %lu uses the camera",
                  static_cast<unsigned long>(pid));
    case corva::kResultAmbiguous:
      return Fail(kExitAmbiguous,
                  "several applications use the camera (see 'ZOZctl list'); choose one with "
                  "--pid or --app");
    case corva::kResultNoApp:
      return Fail(kExitNoApp, "no application uses the camera now");
    default:
      (void)opt;
      return Fail(kExitRefused, "the control program refused the request");
  }
}

// The camera took stamp once it says it took it or a later command.
bool TakenSince(const std::string& text, unsigned long stamp) {
  const unsigned long taken = std::strtoul(StatusValue(text, "taken").c_str(), nullptr, 10);
  // The difference is taken in 32 bits and read as signed, so the order survives the counter's
  // return to 0: taken 2 after stamp 0xFFFFFFFF gives 3, which counts as taken. Taken 3 with stamp
  // 5 gives -2, so the command is still on its way.
  return static_cast<int32_t>(static_cast<uint32_t>(taken) - static_cast<uint32_t>(stamp)) >= 0;
}

// Waits until the camera has taken the command just sent. A camera that says which command
// its report follows (taken) is also waited for until its report shows the outcome: for
// bPlay, whether it plays the file or shows a stand-in picture instead.
int WaitTaken(HWND target, uint32_t pid, DWORD dwMs, bool bPlay) {
  const DWORD start = GetTickCount();
  // The second word selects kind of status: kStatusInternal here, where main's 'status' sends 0.
  const uint32_t req[2] = {pid, corva::kStatusInternal};
  // 0 stands for not read yet. Once read, the value is kept: if it was 7 and other commands
  // follow, the wait is still for 7 or later and does not chase the newest stamp.
  unsigned long stamp = 0;
  for (;;) {
    std::string text;
    if (TextRequest(target, corva::kCopyStatus, req, sizeof req, &text) != corva::kResultOk)
      return Fail(kExitTimeout, "the control program stopped answering");
    // The command is the last one queued when the first answer comes (or one before it).
    if (!stamp) stamp = std::strtoul(StatusValue(text, "stamp").c_str(), nullptr, 10);
    // A missing or zero "taken" means that the camera does not say which command its report
    // follows. Then the empty queue and mailbox are the whole test, and the outcome of a play is
    // not judged, since the report might still describe what was shown before.
    const bool told = StatusValue(text, "taken") != "0" && !StatusValue(text, "taken").empty();
    // Both places have to be empty: a command that has left the control program's queue may still
    // lie in the mailbox, where the camera has not picked it up.
    if (StatusValue(text, "pending") == "0" && StatusValue(text, "mailbox") == "empty" &&
        (!told || TakenSince(text, stamp))) {
      if (!bPlay || !told) return kExitOk;
      const std::string fallback = StatusValue(text, "fallback");
      if (fallback == "cannot_play")
        return Fail(kExitCannotPlay,
                    "the camera cannot play the file: it shows the error picture instead");
      if (fallback == "not_found")
        return Fail(kExitNoFile, "the file does not exist: the camera shows the not-found picture");
      return kExitOk;
    }
    // The clock is looked at after the state, so even --wait=0 accepts a command that has already
    // been taken. The unsigned difference stays right when GetTickCount starts again at 0: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    if (GetTickCount() - start > dwMs)
      return Fail(kExitTimeout,
                  "the camera has not taken the command within %lu ms (is the application "
                  "still capturing?)",
                  dwMs);
    Sleep(20);
  }
}

// "WxH@FPS:SUBTYPE", as CorvaRecord lists formats.
bool ParseFeedFormat(const std::string& s, int* pW, int* pH, double* pFps, int* pSubtype) {
  // For "1280x720@30:NV12" the marks are at 4, 8 and 11, which gives 1280, 720, "30" and "NV12".
  // The first of each mark counts and they have to stand in this order. The results are written
  // only after every part has passed.
  const size_t x = s.find('x'), at = s.find('@'), colon = s.find(':');
  if (x == std::string::npos || at == std::string::npos || colon == std::string::npos ||
      !(x < at && at < colon))
    return false;
  long long w = 0, h = 0;
  if (!ParseLong(s.substr(0, x), 1, 4096, &w) ||
      !ParseLong(s.substr(x + 1, at - x - 1), 1, 4096, &h))
    return false;
  const std::string rate = s.substr(at + 1, colon - at - 1);
  char* end = nullptr;
  // The rate may have a fraction, such as 29.97. Only its form is tested here; RunFeed leaves it
  // to corva_feed_open to accept or refuse the value.
  const double fps = std::strtod(rate.c_str(), &end);
  if (rate.empty() || *end || !std::isfinite(fps)) return false;
  const uint32_t subtype = corva::FeedSubtypeFromName(s.substr(colon + 1).c_str());
  // 0 is the answer for a name that is no subtype, so it cannot pass as one.
  if (!subtype) return false;
  *pW = static_cast<int>(w);
  *pH = static_cast<int>(h);
  *pFps = fps;
  *pSubtype = static_cast<int>(subtype);
  return true;
}

// Tells the chosen application, or every one that uses the camera, to show the feed. A
// control program that does not run is no reason to stop sending: the feed can be chosen
// later.
void ShowFeedIn(const Options& opt, const std::string& name) {
  HWND controller = FindController(opt.strSection);
  if (!controller) {
    std::fprintf(stderr, "ZOZctl: the control program is not running; the feed is not shown\n");
    return;
  }
  std::vector<uint32_t> pids;
  // There are three ways to choose: the applications of a camera, the one named by --pid or --app,
  // or every one in the list. In the first two the message for a failed choice has already been
  // printed, so a plain return is enough.
  if (opt.nCamera) {
    if (ChooseApps(controller, opt, false, &pids) != kExitOk) return;
  } else if (opt.nPid >= 0 || !opt.strApp.empty()) {
    uint32_t pid = 0;
    if (ChooseApp(controller, opt, &pid) != kExitOk) return;
    pids.push_back(pid);
  } else {
    std::string list;
    if (TextRequest(controller, corva::kCopyList, nullptr, 0, &list) != corva::kResultOk) return;
    size_t at = 0;
    while (at < list.size()) {
      size_t end = list.find('\n', at);
      if (end == std::string::npos) end = list.size();
      // Each line starts with the process id, and strtoul stops at the tab behind it. A 0 is left
      // out because in a request it would mean "the only application".
      const uint32_t pid = static_cast<uint32_t>(std::strtoul(list.c_str() + at, nullptr, 10));
      if (pid) pids.push_back(pid);
      at = end + 1;
    }
  }
  corva::ControlCommand cmd;
  cmd.type = corva::CTRL_SELECT_FEED;
  std::memcpy(cmd.path, name.data(), name.size());
  cmd.pathLength = static_cast<uint32_t>(name.size());
  for (uint32_t pid : pids) {
    // The message is the process id in 4 bytes followed by the encoded command, so the command is
    // written from buf + 4 and 4 is added to its size. main builds the same layout.
    uint8_t buf[4 + corva::kMaxMessageSize];
    std::memcpy(buf, &pid, 4);
    const uint32_t cb = corva::EncodeCommand(cmd, buf + 4, sizeof buf - 4);
    LRESULT result = 0;
    // An application that cannot be told gets a line on standard error, and the loop goes on with
    // the next one, since the frames are to be sent in any case. EncodeCommand's 0 is tested first
    // so that an empty command is not sent.
    if (!cb || !Request(controller, corva::kCopyCommand, buf, cb + 4, &result) ||
        result != corva::kResultOk)
      std::fprintf(stderr, "ZOZctl: the application with process id %lu did not take the feed\n",
                   static_cast<unsigned long>(pid));
  }
}

// Reads exactly cb bytes; false at the end of the input (a frame cut short is not sent).
bool ReadFrame(HANDLE in, uint8_t* p, size_t cb) {
  // A pipe hands over what it has, often less than was asked for, so one frame may take many
  // reads. got counts the bytes of the current frame, and each read continues behind them.
  size_t got = 0;
  while (got < cb) {
    DWORD n = 0;
    // ReadFile takes a DWORD, while a size_t can be larger, so one read asks for at most 1 GiB and
    // the loop fetches the rest.
    const DWORD ask = cb - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(cb - got);
    // A finished file reads 0 bytes, and a pipe whose writer has closed makes ReadFile fail; both
    // mean that the input has ended.
    if (!ReadFile(in, p + got, ask, &n, nullptr) || n == 0) return false;
    got += n;
  }
  return true;
}

int RunFeed(std::vector<std::string> args, const Options& opt) {
  args.erase(args.begin());
  std::string name = corva::kFeedDefaultName, format;
  bool quiet = false, show = true;
  // The first word that does not begin with "--" is the format, and a second one is refused.
  // Options may stand before or after it. When no format is given the string stays empty, and
  // ParseFeedFormat turns it down with the message that explains the form.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--name") {
      if (i + 1 >= args.size()) return Fail(kExitUsage, "--name needs a feed name");
      name = args[++i];
    } else if (args[i] == "--quiet") {
      quiet = true;
    } else if (args[i] == "--no-show") {
      show = false;
    } else if (format.empty() && args[i].compare(0, 2, "--") != 0) {
      format = args[i];
    } else {
      return Fail(kExitUsage, "'feed' does not take '%s' (see --help)", args[i].c_str());
    }
  }
  int w = 0, h = 0, subtype = 0;
  double fps = 0;
  if (!ParseFeedFormat(format, &w, &h, &fps, &subtype))
    return Fail(kExitUsage,
                "'feed' needs a format WxH@FPS:SUBTYPE such as 1280x720@30:NV12 (subtypes "
                "RGB24, RGB32, YUY2, NV12, I420), not '%s'",
                format.c_str());
  corva_feed* feed = nullptr;
  const int rc = corva_feed_open(name.c_str(), w, h, subtype, fps, &feed);
  if (rc != CORVA_FEED_OK) {
    // A name in use, a failure of the system and a size too large count as refused, because the
    // command line itself was in order. The other errors come from the values given and count as
    // wrong usage.
    const int code =
        rc == CORVA_FEED_E_IN_USE || rc == CORVA_FEED_E_SYSTEM || rc == CORVA_FEED_E_TOO_LARGE
            ? kExitRefused
            : kExitUsage;
    return Fail(code, "feed '%s' cannot be opened: %s", name.c_str(), corva_feed_error_text(rc));
  }
  // Only after the feed has been opened are applications told to show it, so it exists when they
  // look for it, and none is switched over when opening fails. The result is not checked: sending
  // starts all the same.
  if (show) ShowFeedIn(opt, name);

  // The feed itself says how many bytes a frame has. The input has to be frames of exactly this
  // size one after the other, with nothing between them, because there is no mark by which to find
  // the next one.
  const size_t cb = corva_feed_frame_bytes(feed);
  std::vector<uint8_t> frame(cb);
  // The handle is read directly, not through stdin, whose text mode would change line ends and
  // stop at a Ctrl-Z byte in the middle of a picture.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  unsigned long sent = 0, lastSent = 0;
  DWORD lastReport = GetTickCount();
  while (ReadFrame(in, frame.data(), cb)) {
    corva_feed_send(feed, frame.data(), cb, -1);
    ++sent;
    const DWORD now = GetTickCount();
    // The rate is worked out over the time that really passed: 31 frames in 1033 ms print as 30.0.
    // The test runs after a frame has been sent, so nothing is printed while the input stands
    // still.
    if (!quiet && now - lastReport >= 1000) {
      std::fprintf(stderr, "feed %s: %.1f frames/s, %lu sent\n", name.c_str(),
                   (sent - lastSent) * 1000.0 / (now - lastReport), sent);
      lastReport = now;
      lastSent = sent;
    }
  }
  corva_feed_close(feed);
  if (!quiet) std::fprintf(stderr, "feed %s: closed after %lu frames\n", name.c_str(), sent);
  return kExitOk;
}

// ZOZctl mfcamera install|remove|status: the software camera of Windows 11. It needs no
// control program.
int MfCamera(const std::vector<std::string>& args) {
  const std::string what = args.size() >= 2 ? args[1] : "";
  const char* feed = nullptr;
  // args[0] is 'mfcamera' itself, so "install --feed NAME" makes four words. In the other accepted
  // forms feed stays null, and InstallCamera is given that null.
  if (what == "install" && args.size() == 4 && args[2] == "--feed") {
    feed = args[3].c_str();
    if (!corva::IsValidFeedName(feed))
      return Fail(kExitUsage, "a feed name is 1 to 32 letters, digits, '-', '_' or '.'");
  } else if (what.empty() || args.size() != 2 ||
             (what != "install" && what != "remove" && what != "status")) {
    return Fail(kExitUsage, "'mfcamera' takes install [--feed NAME], remove or status");
  }
  const char kNeeds[] =
      "needs Windows 11: this system has no software cameras (no MFCreateVirtualCamera in "
      "mfsensorgroup.dll); nothing changed";
  // The four lines are printed even where software cameras are not supported, so a script can read
  // "supported=no" and gets exit code 13 as well.
  if (what == "status") {
    const corva::mf::CameraState st = corva::mf::QueryCamera();
    std::printf("supported=%s\ninstalled=%s\nsource_registered=%s\nfeed=%s\n",
                st.supported ? "yes" : "no", st.installed ? "yes" : "no",
                st.sourceRegistered ? "yes" : "no", st.feed.c_str());
    return st.supported ? kExitOk : Fail(kExitNeedsWindows11, "%s", kNeeds);
  }
  HRESULT hr = S_OK;
  const corva::mf::CameraResult r =
      what == "install" ? corva::mf::InstallCamera(feed, &hr) : corva::mf::RemoveCamera(&hr);
  switch (r) {
    case corva::mf::CameraResult::kDone:
      return kExitOk;
    case corva::mf::CameraResult::kNeedsWindows11:
      return Fail(kExitNeedsWindows11, "%s", kNeeds);
    // hr was filled in by the call that failed. For E_ACCESSDENIED the message shows 0x80070005
    // and adds the advice to run as an administrator.
    default:
      return Fail(kExitRefused, "the system refused to %s the camera (0x%08lX)%s", what.c_str(),
                  static_cast<unsigned long>(hr),
                  hr == E_ACCESSDENIED ? ": run it as an administrator" : "");
  }
}

// ZOZctl twin file PATH | picture | screen [AREA] | status: the source of the Media Foundation
// twin, which the control program's CorvaTwin shows.
int Twin(const std::vector<std::string>& args, const std::vector<std::wstring>& wide,
         const Options& opt) {
  const char kTakes[] =
      "'twin' takes file PATH, picture, screen [cursor | window W | rect L T R B]"
      " [--fit F] or status";
  const std::string what = args.size() > 1 ? args[1] : std::string();
  corva::ControlCommand cmd;
  // The two share only the test for a single word. For 'picture' the command is complete, a play
  // without a path; for 'status' it is not used, because the function returns before anything is
  // encoded.
  if (what == "status" || what == "picture") {
    if (args.size() != 2) return Fail(kExitUsage, "%s", kTakes);
    cmd.type = corva::CTRL_PLAY_FILE;
  } else if (what == "screen" && args.size() == 2) {
    // 'screen' with nothing behind it selects the screen as a source. As soon as another word
    // follows, the branch below hands it to ScreenVerb, which requires an area.
    cmd.type = corva::CTRL_SELECT_SOURCE;
    cmd.selector = corva::SOURCE_SCREEN;
  } else if (what == "file" || what == "screen") {
    // The same words as the camera's play and screen commands.
    std::vector<std::string> a(args.begin() + 1, args.end());
    // Both lists lose 'twin', so that they start with the verb, as BuildCommand expects, and the
    // file name is at wide[1]. 'file' is renamed to 'play' in the narrow list only, because
    // BuildCommand looks the verb up there.
    std::vector<std::wstring> w(wide.begin() + 1, wide.end());
    if (what == "file") a[0] = "play";
    int code = kExitUsage;
    std::string error;
    if (!BuildCommand(a, w, &cmd, &code, &error)) return Fail(code, "%s", error.c_str());
  } else {
    return Fail(kExitUsage, "%s", kTakes);
  }
  HWND controller = FindController(opt.strSection);
  if (!controller)
    return Fail(kExitNoController, "the control program (ZOZevazor.exe) is not running");
  if (what == "status") {
    std::string text;
    if (TextRequest(controller, corva::kCopyTwinStatus, nullptr, 0, &text) != corva::kResultOk)
      return Fail(kExitTimeout, "the control program did not answer");
    std::fputs(text.c_str(), stdout);
    return kExitOk;
  }
  // Unlike in kCopyCommand, no process id stands before the command: the twin's source is not tied
  // to one application. Refused is given 0 for the same reason.
  uint8_t buf[corva::kMaxMessageSize];
  const uint32_t cb = corva::EncodeCommand(cmd, buf, sizeof buf);
  LRESULT result = 0;
  if (cb == 0) return Fail(kExitUsage, "the command cannot be encoded");
  if (!Request(controller, corva::kCopyTwin, buf, cb, &result))
    return Fail(kExitTimeout, "the control program did not answer");
  return Refused(result, 0, opt);
}

// Lists the keys whose values Json prints without quotes: "pid=42" becomes "pid": 42. A numeric
// key missing here comes out as a string. Values are copied as they are, so a key belongs in this
// list only if its value is written the way JSON writes numbers.
bool IsNumberKey(const std::string& key) {
  static const char* const numbers[] = {"pid",    "position", "duration",    "rate",     "width",
                                        "height", "fps",      "completions", "pending",  "sent",
                                        "slot",   "stamp",    "taken",       "producer", "camera"};
  for (const char* n : numbers)
    if (key == n) return true;
  return false;
}

// Makes one flat object from "key=value" lines. Only the first '=' divides a line, so a value may
// contain others, and a line without one is left out. The comma is written before each member
// except the first, so none is left at the end. An empty number is written as an empty string,
// since nothing after the colon would not be JSON.
std::string Json(const std::string& text) {
  std::string out = "{";
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    out += first ? "\n  \"" : ",\n  \"";
    first = false;
    out += key + "\": ";
    if (IsNumberKey(key) && !value.empty()) {
      out += value;
      continue;
    }
    out += '"';
    for (unsigned char c : value) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  out += "\n}\n";
  return out;
}

// The formats the camera's pin offers, as "WxH@FPS:SUBTYPE" lines.
std::string SubtypeName(const GUID& g) {
  // These RGB types do not have four readable characters in Data1, so they are named one by one.
  // In the others Data1 holds the four characters with the lowest byte first: 0x3231564E gives
  // 'N', 'V', '1', '2'. Bytes that cannot be printed become '?'.
  if (g == MEDIASUBTYPE_RGB24) return "RGB24";
  if (g == MEDIASUBTYPE_RGB32) return "RGB32";
  if (g == MEDIASUBTYPE_RGB565) return "RGB565";
  if (g == MEDIASUBTYPE_RGB555) return "RGB555";
  char s[5];
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((g.Data1 >> (8 * i)) & 0xFF);
    s[i] = (c >= 32 && c < 127) ? c : '?';
  }
  s[4] = 0;
  return s;
}

void PrintType(const AM_MEDIA_TYPE* mt) {
  // Only this format type, with a block of at least that size, may be read as a VIDEOINFOHEADER.
  // Other types are passed over without a line.
  if (!mt || mt->formattype != FORMAT_VideoInfo || mt->cbFormat < sizeof(VIDEOINFOHEADER) ||
      !mt->pbFormat)
    return;
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  // The frame time is in units of 100 ns: 333333 gives 30.00003, which the rounding to three
  // places below prints as 30. A time of 0 is printed as rate 0, not divided by. The height is
  // negative for top-down pictures, hence labs.
  const double fps = vih->AvgTimePerFrame > 0 ? 1e7 / static_cast<double>(vih->AvgTimePerFrame) : 0;
  std::printf("%ldx%ld@%g:%s\n", vih->bmiHeader.biWidth, std::labs(vih->bmiHeader.biHeight),
              std::round(fps * 1000) / 1000, SubtypeName(mt->subtype).c_str());
}

// The caller owns what GetStreamCaps and GetFormat return: the format block, perhaps an interface,
// and the structure that points to both, which therefore goes last. Null is accepted, so callers
// may pass the pointer on after a failed call.
void FreeType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  if (mt->cbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  CoTaskMemFree(mt);
}

// nCamera: 0 or 1 for the first camera.
int ListFormats(uint32_t nCamera) {
  std::wstring camera = L"Corvane\u865A\u62DF\u6444\u50CF\u5934";
  // The first camera has the bare name and camera 2 has " 2" behind it. The comparison below is
  // exact, so one camera is not taken for another.
  if (nCamera > 1) camera += L" " + std::to_wstring(nCamera);
  const wchar_t* kCamera = camera.c_str();
  // S_FALSE, for COM already being set up on this thread, is a success here and also needs its
  // CoUninitialize. All interfaces are released before that call at the end.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return Fail(kExitRefused, "COM is not available");
  int printed = 0;
  ICreateDevEnum* devEnum = nullptr;
  IEnumMoniker* monikers = nullptr;
  // CreateClassEnumerator answers S_FALSE and gives no enumerator when the category has no
  // devices. SUCCEEDED would let that through to a null pointer, so the test is for S_OK.
  if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ICreateDevEnum, reinterpret_cast<void**>(&devEnum))) &&
      devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
    IMoniker* moniker = nullptr;
    while (!printed && monikers->Next(1, &moniker, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      VARIANT name;
      VariantInit(&name);
      // Each step needs the one before it, and && stops at the first failure. The type is tested
      // before bstrVal is read, because another kind of value would not hold a string there. name
      // and bag are released afterwards whether it matched or not.
      bool ours = SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                   reinterpret_cast<void**>(&bag))) &&
                  SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
                  std::wcscmp(name.bstrVal, kCamera) == 0;
      VariantClear(&name);
      if (bag) bag->Release();
      IBaseFilter* filter = nullptr;
      // A filter is created only for the device with the right name, so the drivers of other
      // cameras are not loaded just to list formats.
      if (ours && SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                  reinterpret_cast<void**>(&filter)))) {
        IEnumPins* pins = nullptr;
        IPin* pin = nullptr;
        if (SUCCEEDED(filter->EnumPins(&pins))) {
          while (pins->Next(1, &pin, nullptr) == S_OK) {
            IAMStreamConfig* config = nullptr;
            if (SUCCEEDED(
                    pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)))) {
              int count = 0, size = 0;
              // size is how large a block GetStreamCaps writes for each format, so the buffer is
              // made that large, not just as large as the known structure. A smaller size would
              // mean another kind of capability.
              if (SUCCEEDED(config->GetNumberOfCapabilities(&count, &size)) && count > 0 &&
                  size >= static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
                std::vector<BYTE> caps(static_cast<size_t>(size));
                for (int i = 0; i < count; ++i) {
                  AM_MEDIA_TYPE* mt = nullptr;
                  if (config->GetStreamCaps(i, &mt, caps.data()) == S_OK) {
                    PrintType(mt);
                    ++printed;
                  }
                  // Freed in every round, also when the call gave no format: mt starts as null
                  // each time.
                  FreeType(mt);
                }
              }
              // A pin that lists no capabilities can still name its current format, so that one is
              // printed. Once something has been printed this is skipped, and the loop over the
              // devices ends.
              if (!printed) {
                AM_MEDIA_TYPE* mt = nullptr;
                if (SUCCEEDED(config->GetFormat(&mt))) {
                  PrintType(mt);
                  ++printed;
                }
                FreeType(mt);
              }
              config->Release();
            }
            pin->Release();
          }
          pins->Release();
        }
        filter->Release();
      }
      moniker->Release();
    }
  }
  if (monikers) monikers->Release();
  if (devEnum) devEnum->Release();
  CoUninitialize();
  if (printed) return kExitOk;
  return Fail(kExitRefused, "the Corvane camera is not installed, or offers no format");
}

// ZOZctl cameras N.
int CamerasCommand(const std::string& arg) {
  long long n = 0;
  // The widest limits are used so that two mistakes can be told apart: "x" is wrong usage with
  // exit code 1, while 7 is a number and is refused by the next test as out of range, with code 9.
  if (!ParseLong(arg, LLONG_MIN, LLONG_MAX, &n))
    return Fail(kExitUsage, "'cameras' takes a number of cameras from 1 to %u, not '%s'",
                static_cast<unsigned>(corva::kMaxCameras), arg.c_str());
  if (n < 1 || n > static_cast<long long>(corva::kMaxCameras))
    return Fail(kExitOutOfRange, "the number of cameras is 1 to %u, not %lld",
                static_cast<unsigned>(corva::kMaxCameras), n);
  const CameraCountOutcome r = ::SetCameraCount(static_cast<uint32_t>(n));
  switch (r.result) {
    case CameraCountResult::kDone:
      std::printf("%lld camera%s listed\n", n, n == 1 ? "" : "s");
      return kExitOk;
    // Counts as done, with exit code 0: there was nothing to register yet, and the number takes
    // effect later.
    case CameraCountResult::kNotInstalled:
      std::printf(
          "%lld camera%s: no installed camera was found to register; the number applies when "
          "the camera is registered\n",
          n, n == 1 ? "" : "s");
      return kExitOk;
    case CameraCountResult::kNeedsAdmin:
      return Fail(kExitRefused,
                  "the number of cameras is a setting of the machine: run it as an "
                  "administrator");
    case CameraCountResult::kNotStored:
      return Fail(kExitRefused, "the number of cameras could not be stored (error %lu)",
                  static_cast<unsigned long>(r.dwCode));
    // Here dwCode is the exit code of regsvr32, while for kNotStored it is printed as an error
    // number. strModule names the file that failed.
    default:
      return Fail(kExitRefused,
                  "regsvr32 failed on %s (exit code %lu); registering needs administrator rights",
                  r.strModule.c_str(), static_cast<unsigned long>(r.dwCode));
  }
}

// args still has its verb, so the value is args[1] and the size must be 2. The words have to be in
// lower case. *pOn becomes 1 or 0, and stays as it was when the words are wrong.
bool OnOff(const std::vector<std::string>& args, uint32_t* pOn) {
  if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return false;
  *pOn = args[1] == "on";
  return true;
}

// The verbs that change a setting of the control program.
bool IsSettingVerb(const std::string& verb) {
  return FindSwitchByVerb(verb) || verb == kFitSetting.verb || verb == kPictureSetting.verb;
}

// A setting's request (args[0] is its verb): the setting and its value, or the picture's path
// for 'picture' (empty: the installation's own). 0, or the exit code once the reason is told.
int BuildSetting(const std::vector<std::string>& args, const std::vector<std::wstring>& wide,
                 uint32_t setting[2], std::string* pPicture) {
  // Switches are looked up first, then the fit, and what is left is the picture, so this may be
  // called only for verbs that IsSettingVerb accepts. setting[0] is the code and setting[1] the
  // value; setting[2], the camera, is filled in by SendSetting.
  const std::string& verb = args[0];
  if (const SwitchSetting* row = FindSwitchByVerb(verb)) {
    if (!OnOff(args, &setting[1])) return Fail(kExitUsage, "'%s' takes on or off", verb.c_str());
    setting[0] = row->code;
    return 0;
  }
  if (verb == kFitSetting.verb) {
    setting[0] = kFitSetting.code;
    if (args.size() != 2 || !kFitSetting.Parse(args[1], &setting[1]))
      return Fail(kExitUsage, "'%s' takes %s, %s or %s", kFitSetting.verb, kFitSetting.words[0],
                  kFitSetting.words[1], kFitSetting.words[2]);
    return 0;
  }
  if (args.size() != 2)
    return Fail(kExitUsage, "'%s' takes a file, or %s", kPictureSetting.verb,
                kPictureSetting.defaultWord);
  // The default word leaves *pPicture empty, which is the request for the installation's own
  // picture. A file that happens to have this name has to be given with a folder.
  if (args[1] == kPictureSetting.defaultWord) return 0;
  int code = kExitUsage;
  std::string error;
  // Uses the wide argument, as PlayVerb does, so the same file names work for both, and a missing
  // file is reported with the same exit code.
  if (!CameraPath(wide[1], pPicture, &code, &error)) return Fail(code, "%s", error.c_str());
  return 0;
}

// 'list': the applications, grouped by camera when any uses another than the first.
int ListApps(HWND controller, const Options& opt) {
  std::string text;
  if (TextRequest(controller, corva::kCopyList, nullptr, 0, &text) != corva::kResultOk)
    return Fail(kExitTimeout, "the control program did not answer");
  // "pid P<TAB>source<TAB>host" as always; grouped under "camera K:" lines when an
  // application uses another camera than the first.
  std::vector<std::string> lines;
  std::vector<uint32_t> cameras;
  bool several = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // One line is parsed at a time because the line itself is printed, not the parsed fields. A
    // line that cannot be parsed is kept and counts as camera 1.
    const std::vector<ListedApp> parsed = ParseList(line);
    const uint32_t camera = parsed.empty() ? 1 : parsed[0].camera;
    if (opt.nCamera && camera != opt.nCamera) continue;
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    const size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    // The camera's number is cut off, as it moves into the heading; what is left is process id,
    // source and host.
    if (t3 != std::string::npos) line.erase(t3);
    if (camera != 1) several = true;
    lines.push_back(line);
    cameras.push_back(camera);
  }
  if (lines.empty()) {
    if (opt.nCamera)
      std::printf("no application uses camera %u\n", static_cast<unsigned>(opt.nCamera));
    else
      std::printf("no application uses the camera\n");
  }
  // Lines are grouped by going through all of them once for each camera: cameras 1, 2, 1 print two
  // lines under "camera 1:" and one under "camera 2:". The heading appears with the first line of
  // a group, so a camera without applications has none. When all use camera 1 and --camera is not
  // given, there are no headings.
  for (uint32_t k = 1; k <= corva::kMaxCameras; ++k) {
    bool header = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Camera 1's round also takes lines whose number is no valid camera, so no application is
      // missing from the list.
      if (cameras[i] != k && (k != 1 || corva::IsValidCamera(cameras[i]))) continue;
      if ((several || opt.nCamera) && !header) {
        std::printf("camera %u:\n", static_cast<unsigned>(k));
        header = true;
      }
      std::printf("pid %s\n", lines[i].c_str());
    }
  }
  return kExitOk;
}

// A setting's request: camera 1's without --camera, in the request that control programs
// have always taken.
int SendSetting(HWND controller, const std::string& verb, uint32_t setting[3],
                const std::string& picture, const Options& opt) {
  LRESULT result = 0;
  // The picture request is the path with its null, and the camera's 4 bytes behind it only with
  // --camera: C:\a.bmp makes 9 bytes, or 13. An empty path is the null alone. A setting is
  // likewise 8 bytes, or 12 with the camera, so the length tells the two forms apart.
  std::string request = picture;
  request.push_back('\0');
  setting[2] = opt.nCamera;
  if (opt.nCamera) request.append(reinterpret_cast<const char*>(&opt.nCamera), 4);
  bool answered =
      verb == kPictureSetting.verb
          ? Request(controller, corva::kCopyPicture, request.data(),
                    static_cast<DWORD>(request.size()), &result)
          : Request(controller, corva::kCopySetting, setting, opt.nCamera ? 12 : 8, &result);
  if (!answered) return Fail(kExitTimeout, "the control program did not answer");
  return Refused(result, 0, opt);
}

}  // namespace

int main() {
  // Arguments from the wide command line: a file name that the code page cannot hold keeps
  // its characters until it is turned into its short form.
  int argc = 0;
  // A null result leaves the list empty, and the program then shows its help as if called without
  // arguments. The words are copied, so the block can be freed before they are looked at.
  LPWSTR* argvW = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> wargs;
  for (int i = 1; argvW && i < argc; ++i) wargs.push_back(argvW[i]);
  if (argvW) LocalFree(argvW);

  Options opt;
  std::vector<std::string> args;
  std::vector<std::wstring> wide;  // args, wide
  bool json = false;
  // Options may stand before or after the command, since what is not an option is gathered in
  // order. args and wide grow together, so the same index means the same word in both; the parsers
  // rely on that. The last of several equal options wins.
  for (size_t i = 0; i < wargs.size(); ++i) {
    const std::string a = Narrow(wargs[i]);
    const bool more = i + 1 < wargs.size();
    if (a == "--help" || a == "-h" || a == "/?") {
      std::fputs(UsageText().c_str(), stdout);
      return kExitOk;
    }
    if (a == "--pid") {
      // The value is read through i + 1 and skipped afterwards; "more" guards that access. 0 is
      // not accepted, because requests use it for the only application.
      if (!more || !ParseLong(Narrow(wargs[i + 1]), 1, 0xFFFFFFFFLL, &opt.nPid))
        return Fail(kExitUsage, "--pid needs a process id");
      ++i;
    } else if (a == "--app") {
      if (!more || wargs[i + 1].empty()) return Fail(kExitUsage, "--app needs a program name");
      opt.strApp = Narrow(wargs[++i]);
    } else if (a == "--camera") {
      long long k = 0;
      if (!more || !ParseLong(Narrow(wargs[i + 1]), 1, corva::kMaxCameras, &k))
        return Fail(kExitUsage, "--camera needs a camera number from 1 to %u",
                    static_cast<unsigned>(corva::kMaxCameras));
      opt.nCamera = static_cast<uint32_t>(k);
      ++i;
    } else if (a == "--section") {
      if (!more) return Fail(kExitUsage, "--section needs a name");
      opt.strSection = Narrow(wargs[++i]);
    } else if (a == "--wait") {
      opt.bWait = true;
    } else if (a.compare(0, 7, "--wait=") == 0) {
      long long ms = 0;
      // At most one hour. "--wait=" with nothing behind it fails here, because ParseLong refuses
      // an empty string.
      if (!ParseLong(a.substr(7), 0, 3600000, &ms))
        return Fail(kExitUsage, "--wait=MS needs a number of milliseconds");
      opt.bWait = true;
      opt.dwWaitMs = static_cast<DWORD>(ms);
    } else if (a == "--json") {
      json = true;
    } else {
      args.push_back(a);
      wide.push_back(wargs[i]);
    }
  }
  if (args.empty()) {
    std::fputs(UsageText().c_str(), stderr);
    return kExitUsage;
  }
  // This refers to the first element of args, so args must not be changed from here on. Functions
  // that need to take the verb off work on a copy.
  const std::string& verb = args[0];
  if (json && verb != "status") return Fail(kExitUsage, "--json goes with 'status'");
  if (opt.nPid >= 0 && !opt.strApp.empty())
    return Fail(kExitUsage, "--pid and --app choose the same thing: give one");

  // The verbs down to 'feeds' are handled before the search for the control program. Most do
  // without it; 'feed' and 'twin' look for it themselves, and for 'feed' its absence is no error.
  if (verb == "cameras" && args.size() == 2) return CamerasCommand(args[1]);
  if (verb == "cameras") {
    if (args.size() != 1)
      return Fail(kExitUsage, "'cameras' takes a number of cameras, or nothing");
    int installed = 0;
    for (const VfwDriver& d : ListVfwDrivers()) {
      if (!d.bInstalled) continue;
      std::printf("%d\t%s\n", d.nIndex, d.strName.c_str());
      ++installed;
    }
    if (!installed) std::printf("no camera driver is installed\n");
    return kExitOk;
  }
  if (verb == "mfcamera") return MfCamera(args);
  if (verb == "formats") {
    if (args.size() != 1) return Fail(kExitUsage, "'formats' takes no arguments");
    return ListFormats(opt.nCamera);
  }
  if (verb == "feed") return RunFeed(args, opt);
  if (verb == "twin") return Twin(args, wide, opt);
  if (verb == "feeds") {
    if (args.size() != 1) return Fail(kExitUsage, "'feeds' takes no arguments");
    const std::vector<FeedListing> feeds = ListFeeds();
    for (const FeedListing& f : feeds) std::printf("%s\n", DescribeFeed(f).c_str());
    if (feeds.empty()) std::printf("no feed exists\n");
    return kExitOk;
  }

  // Check the arguments before looking for the control program.
  corva::ControlCommand cmd;
  const bool isSetting = IsSettingVerb(verb);
  // Whatever is left counts as a command, an unknown word included, and BuildCommand reports that.
  // A new verb that sends no command has to be excluded here or handled above.
  const bool isCommand = !isSetting && verb != "status" && verb != "quit" && verb != "list";
  uint32_t setting[3] = {};
  std::string picture;
  if (isCommand) {
    int code = kExitUsage;
    std::string error;
    if (!BuildCommand(args, wide, &cmd, &code, &error)) return Fail(code, "%s", error.c_str());
  } else if (isSetting) {
    // The request is complete before the control program is looked for, so a wrong value is
    // reported first. BuildSetting has printed the reason by then.
    if (int code = BuildSetting(args, wide, setting, &picture)) return code;
  } else if (args.size() != 1) {
    return Fail(kExitUsage, "'%s' takes no arguments", verb.c_str());
  }

  HWND controller = FindController(opt.strSection);
  if (!controller)
    return Fail(kExitNoController, "the control program (ZOZevazor.exe) is not running");

  if (verb == "list") return ListApps(controller, opt);

  if (isSetting) return SendSetting(controller, verb, setting, picture, opt);
  LRESULT result = 0;
  if (verb == "quit") {
    if (!Request(controller, corva::kCopyQuit, nullptr, 0, &result))
      return Fail(kExitTimeout, "the control program did not answer");
    return Refused(result, 0, opt);
  }

  std::vector<uint32_t> pids;
  // 'status' prints one application's text, so it asks for exactly one. Other commands accept
  // several when --camera is given.
  if (int code = ChooseApps(controller, opt, verb == "status", &pids)) return code;

  if (verb == "status") {
    const uint32_t req[2] = {pids[0], 0};
    std::string text;
    result = TextRequest(controller, corva::kCopyStatus, req, sizeof req, &text);
    if (result != corva::kResultOk) return Refused(result, pids[0], opt);
    // The string that Json returns lives until the end of this statement, long enough for fputs to
    // write it.
    std::fputs(json ? Json(text).c_str() : text.c_str(), stdout);
    return kExitOk;
  }

  // With --camera the command goes to every application of that camera.
  for (uint32_t pid : pids) {
    // The process id takes the first 4 bytes and the command follows, encoded again for each
    // application. The first failure ends the loop, so applications earlier in the list have
    // already been given the command.
    uint8_t buf[4 + corva::kMaxMessageSize];
    std::memcpy(buf, &pid, 4);
    uint32_t cb = corva::EncodeCommand(cmd, buf + 4, sizeof buf - 4);
    if (cb == 0) return Fail(kExitUsage, "the command cannot be encoded");
    if (!Request(controller, corva::kCopyCommand, buf, cb + 4, &result))
      return Fail(kExitTimeout, "the control program did not answer");
    if (result != corva::kResultOk) return Refused(result, pid, opt);
  }
  if (opt.bWait) {
    // Waiting starts after all have been sent the command, so one slow camera does not hold up the
    // others. Each application has the full time to itself: with two and the default, the whole
    // can take about 20 seconds.
    for (uint32_t pid : pids) {
      if (int code = WaitTaken(controller, pid, opt.dwWaitMs,
                               cmd.type == corva::CTRL_PLAY_FILE && cmd.pathLength != 0))
        return code;
    }
  }
  return kExitOk;
}
