// CorvaRecord: records a video input device (by default the Corvane camera) to an AVI file
// and saves frames as PNG pictures.
#include <windows.h>
#include <dshow.h>
#include <shellapi.h>

#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "console.h"
#include "devices.h"
#include "formats.h"
#include "pictures.h"
#include "recorder.h"

namespace {

// The process exit codes. PrintUsage spells out the same numbers in its text, so a change here
// needs one there.
enum ExitCode {
  kExitOk = 0,
  kExitPlatform = 1,        // COM, graph or platform filters failed
  kExitUsage = 2,           // bad command line
  kExitNoDevice = 3,        // no video input device of that name
  kExitDeviceUnusable = 4,  // the device (or file) cannot be opened or connected
  kExitOutput = 5,          // the AVI file or a picture cannot be written
  kExitNoFrames = 6,        // nothing arrived while recording
};

// The escapes keep the value independent of the encoding the source file is read in.
const wchar_t kDefaultDevice[] = L"Corvane\x865A\x62DF\x6444\x50CF\x5934";  // Corvane虚拟摄像头

// The command line once parsed. The initial values are the defaults for options that are not
// given, and PrintUsage repeats several of them in words.
struct Args {
  bool bHelp = false;
  bool bList = false;
  bool bNoFormats = false;
  std::wstring strDevice = kDefaultDevice;
  // Empty means that a device is recorded; otherwise Run takes this file and strDevice is not
  // used.
  std::wstring strSourceFile;
  double dSeconds = 5.0;
  std::wstring strOut = L"capture.avi";
  std::wstring strPngDir;
  // Kept as text although ParseArgs has parsed it once: OpenDevice parses it again and also quotes
  // it in its error message.
  std::wstring strFormat;
  // In both picture counts 0 stands for "not given", which is why ParseArgs accepts only values
  // from 1 up.
  long nPngEvery = 0;
  long nPngCount = 0;
  bool bQuiet = false;
};

void PrintUsage() {
  // The text is a format string with one %ls for the default device, so a literal percent sign
  // added to it would have to be doubled.
  Out(L"Usage: CorvaRecord [options]\n"
      L"Records a video input device to an uncompressed AVI file and saves frames as PNG.\n"
      L"\n"
      L"  --list               list the video input devices and their formats, and exit\n"
      L"  --no-formats         with --list: the names only, without opening any device\n"
      L"  --device NAME        the device to record (default \"%ls\")\n"
      L"  --source-file FILE   record the video of a media file instead of a device\n"
      L"  --seconds N          seconds of video to record (default 5); Ctrl+C ends it early\n"
      L"  --format WxH@FPS:SUBTYPE  the format to record, one of those --list shows\n"
      L"                       (\"640x480@30:YUY2\"; the rate and subtype may be left out)\n"
      L"  --out FILE           the AVI file to write (default capture.avi)\n"
      L"  --png-dir DIR        save frames as PNG into DIR, with contact_sheet.png\n"
      L"  --png-every K        save every K-th frame\n"
      L"  --png-count N        save N frames spread over the recording (default 10)\n"
      L"  --quiet              no progress line\n"
      L"  --help               this text\n"
      L"\n"
      L"Exit codes: 0 recorded, 1 platform failure, 2 bad command line, 3 no such device,\n"
      L"4 the device or file cannot be opened, 5 the output cannot be written, 6 no frame arrived.",
      kDefaultDevice);
}

// Accepts a whole decimal number within lo and hi. *pOut is left alone on failure.
bool ParseLong(const wchar_t* s, long lo, long hi, long* pOut) {
  wchar_t* end = nullptr;
  // wcstol reports overflow through errno but does not clear it on success, so an old value would
  // make a good number fail.
  errno = 0;
  long v = wcstol(s, &end, 10);
  // An empty text leaves *end at the terminator just as a good number does, so it needs a test of
  // its own.
  if (!*s || *end || errno || v < lo || v > hi) return false;
  *pOut = v;
  return true;
}

// Reads the options from left to right and stops at the first error with *pstrError filled; *pArgs
// may then be partly set. An option given twice keeps its last value. Rules that involve two
// options are checked after the loop, so their order on the command line does not matter.
bool ParseArgs(int argc, wchar_t** argv, Args* pArgs, std::wstring* pstrError) {
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    // Fetches the option's value and moves i past it, so that the loop does not take the value for
    // an option. A value that itself begins with dashes is accepted as it stands.
    auto value = [&](const wchar_t** ppsz) {
      if (i + 1 >= argc) {
        *pstrError = a + L" needs a value.";
        return false;
      }
      *ppsz = argv[++i];
      return true;
    };
    const wchar_t* v = nullptr;
    if (a == L"--help" || a == L"-h" || a == L"/?") {
      pArgs->bHelp = true;
    } else if (a == L"--list") {
      pArgs->bList = true;
    } else if (a == L"--no-formats") {
      pArgs->bNoFormats = true;
    } else if (a == L"--quiet") {
      pArgs->bQuiet = true;
    } else if (a == L"--device") {
      if (!value(&v)) return false;
      pArgs->strDevice = v;
    } else if (a == L"--source-file") {
      if (!value(&v)) return false;
      pArgs->strSourceFile = v;
    } else if (a == L"--out") {
      if (!value(&v)) return false;
      pArgs->strOut = v;
    } else if (a == L"--format") {
      if (!value(&v)) return false;
      // Parsed here only to report a bad text as a usage error before a device is touched; the
      // result is dropped.
      FormatChoice c;
      if (!ParseFormatChoice(v, &c)) {
        *pstrError =
            L"--format wants WIDTHxHEIGHT[@FPS][:SUBTYPE], such as 640x480@30:YUY2, not \"" +
            std::wstring(v) + L"\".";
        return false;
      }
      pArgs->strFormat = v;
    } else if (a == L"--png-dir") {
      if (!value(&v)) return false;
      pArgs->strPngDir = v;
    } else if (a == L"--seconds") {
      if (!value(&v)) return false;
      wchar_t* end = nullptr;
      double d = wcstod(v, &end);
      // The finite test is needed because wcstod also reads words such as "inf". The upper limit
      // of 86400 seconds is one day.
      if (!*v || *end || !std::isfinite(d) || d <= 0 || d > 86400) {
        *pstrError =
            L"--seconds wants a number of seconds above 0, not \"" + std::wstring(v) + L"\".";
        return false;
      }
      pArgs->dSeconds = d;
    } else if (a == L"--png-every" || a == L"--png-count") {
      if (!value(&v)) return false;
      long n = 0;
      if (!ParseLong(v, 1, 1000000, &n)) {
        *pstrError = a + L" wants a whole number above 0, not \"" + std::wstring(v) + L"\".";
        return false;
      }
      (a == L"--png-every" ? pArgs->nPngEvery : pArgs->nPngCount) = n;
    } else {
      *pstrError = L"Unknown option \"" + a + L"\" (see --help).";
      return false;
    }
  }
  if (pArgs->nPngEvery && pArgs->nPngCount) {
    *pstrError = L"--png-every and --png-count exclude each other.";
    return false;
  }
  // The reverse is allowed: --png-dir alone makes Run use a count of 10.
  if ((pArgs->nPngEvery || pArgs->nPngCount) && pArgs->strPngDir.empty()) {
    *pstrError = L"--png-every and --png-count need --png-dir.";
    return false;
  }
  if (pArgs->strOut.empty()) {
    *pstrError = L"--out needs a file name.";
    return false;
  }
  return true;
}

// Words a format for the console. An rtFrame of 333333 is shown as "frame interval 333333 x 100 ns
// (30.00 fps)"; 0 or less counts as not given and avoids the division.
std::wstring DescribeFormat(const BITMAPINFOHEADER& bmi, const GUID& subtype,
                            REFERENCE_TIME rtFrame) {
  // A negative height marks a top-down picture, so the sign is dropped from the number and told as
  // a word instead.
  LONG h = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  std::wstring s =
      Format(L"%ld x %ld, %u bits, %ls%ls", static_cast<long>(bmi.biWidth), static_cast<long>(h),
             static_cast<unsigned>(bmi.biBitCount), SubtypeName(subtype, bmi.biCompression).c_str(),
             bmi.biHeight < 0 ? L" top-down" : L"");
  if (rtFrame > 0)
    s += Format(L", frame interval %lld x 100 ns (%.2f fps)", static_cast<long long>(rtFrame),
                1e7 / static_cast<double>(rtFrame));
  else
    s += L", no frame interval given";
  return s;
}

// A device that cannot be opened gets a note and the loop goes on with the next, so only a failed
// enumeration gives an error code. Having no devices at all is a normal result.
int ListDevices(bool bFormats) {
  std::vector<DeviceEntry> devices;
  HRESULT hr = ListVideoInputDevices(&devices);
  if (FAILED(hr)) {
    Err(L"Cannot enumerate the video input devices: %ls", DescribeHr(hr).c_str());
    return kExitPlatform;
  }
  if (devices.empty()) {
    Out(L"No video input devices.");
    return kExitOk;
  }
  Out(L"Video input devices:");
  for (const DeviceEntry& d : devices) {
    Out(L"  %ls%ls%ls%ls%ls", d.strName.c_str(), d.strClsid.empty() ? L"" : L"  ",
        d.strClsid.c_str(), d.strPath.empty() ? L"" : L"  ", d.strPath.c_str());
    // The formats need the device opened, which loads its module (and the Corvane camera
    // then starts its control program, as for any application that opens it).
    if (!bFormats) continue;
    ComPtr<IBaseFilter> filter;
    HRESULT hrBind = d.pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.out());
    ComPtr<IAMStreamConfig> config;
    if (SUCCEEDED(hrBind)) config = StreamConfigOf(filter.get());
    // config is empty after a failed bind as well as when no output pin has the interface; hrBind
    // tells the two apart in the message.
    if (!config) {
      Out(L"    formats: not known (%ls)",
          SUCCEEDED(hrBind) ? L"no IAMStreamConfig" : DescribeHr(hrBind).c_str());
      continue;
    }
    for (const std::wstring& f : ListFormats(config.get())) Out(L"    %ls", f.c_str());
  }
  return kExitOk;
}

// Opens the output file for writing, so that an unwritable path is reported before the
// device is started. *pbCreated tells whether the file was made here.
bool CheckWritable(const std::wstring& strPath, bool* pbCreated, std::wstring* pstrError) {
  // OPEN_ALWAYS creates a missing file and leaves the content of an existing one as it is. On
  // success the last error is ERROR_ALREADY_EXISTS when the file was there before, so it has to be
  // read before another call can change it.
  HANDLE h = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *pstrError =
        L"Cannot write \"" + strPath + L"\": " + DescribeHr(HRESULT_FROM_WIN32(GetLastError()));
    return false;
  }
  *pbCreated = GetLastError() != ERROR_ALREADY_EXISTS;
  // The handle was opened without sharing; while it stayed open, the recorder could not open the
  // same path.
  CloseHandle(h);
  return true;
}

// Creates the directory when it is missing, but only the last part of the path: CreateDirectoryW
// makes no parents.
bool CheckDirectory(const std::wstring& strDir, std::wstring* pstrError) {
  if (!CreateDirectoryW(strDir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    *pstrError = L"Cannot create the directory \"" + strDir + L"\": " +
                 DescribeHr(HRESULT_FROM_WIN32(GetLastError()));
    return false;
  }
  // ERROR_ALREADY_EXISTS is also reported when the name belongs to a plain file, so the attributes
  // decide.
  DWORD attr = GetFileAttributesW(strDir.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
    *pstrError = L"\"" + strDir + L"\" is not a directory.";
    return false;
  }
  return true;
}

ComPtr<IPin> FirstOutputPin(IBaseFilter* pFilter) {
  ComPtr<IEnumPins> pEnum;
  ComPtr<IPin> pPin;
  if (FAILED(pFilter->EnumPins(&pEnum))) return pPin;
  while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pPin->QueryDirection(&d)) && d == PINDIR_OUTPUT) return pPin;
  }
  // Drops whatever pin the loop looked at last, so that the caller's null test really means "no
  // output pin".
  pPin.Reset();
  return pPin;
}

// Ctrl+C, Ctrl+Break and closing the console end the recording, which then closes its file;
// a closing console waits for that.
HANDLE g_hStop = nullptr;
// Set by main after Run has returned and COM is closed; OnConsoleControl waits for it.
HANDLE g_hDone = nullptr;

// The system calls this on a thread of its own, so it only signals events and leaves the work to
// the main thread. Returning TRUE keeps the default handler from ending the process at once; other
// events get FALSE and their default treatment.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(g_hStop);
  // The system ends the process once a close event has been handled, so returning early could cut
  // the file short. The wait ends after 5 seconds even when the recording is not finished.
  if (type == CTRL_CLOSE_EVENT) WaitForSingleObject(g_hDone, 5000);
  return TRUE;
}

// A media file as the source: its filter in the graph, its first output, the output file
// checked. kExitOk, or the exit code once the reason is told.
int OpenSourceFile(const Args& args, IGraphBuilder* pGraph, ComPtr<IBaseFilter>& pSource,
                   ComPtr<IPin>& pPin, std::wstring* pstrTitle, bool* pbCreatedOut) {
  std::wstring strError;
  // The source is opened before CheckWritable runs, so a media file that cannot be opened leaves
  // no new output file behind.
  HRESULT hr = pGraph->AddSourceFilter(args.strSourceFile.c_str(), L"Source", &pSource);
  if (FAILED(hr)) {
    Err(L"Cannot open \"%ls\": %ls", args.strSourceFile.c_str(), DescribeHr(hr).c_str());
    return kExitDeviceUnusable;
  }
  pPin = FirstOutputPin(pSource.get());
  if (!pPin) {
    Err(L"\"%ls\" has no output.", args.strSourceFile.c_str());
    return kExitDeviceUnusable;
  }
  if (!CheckWritable(args.strOut, pbCreatedOut, &strError) ||
      (!args.strPngDir.empty() && !CheckDirectory(args.strPngDir, &strError))) {
    Err(L"%ls", strError.c_str());
    return kExitOutput;
  }
  Out(L"Source: %ls", args.strSourceFile.c_str());
  *pstrTitle = args.strSourceFile;
  return kExitOk;
}

// The video input device named in the arguments: its filter in the graph, the format asked
// for set on its capture pin, which is the pin to record. kExitOk, or the exit code once the
// reason is told. The monikers of pDevices stay alive while the graph runs.
int OpenDevice(const Args& args, IGraphBuilder* pGraph, std::vector<DeviceEntry>* pDevices,
               ComPtr<IBaseFilter>& pSource, ComPtr<IPin>& pPin, CMediaTypePtr* pmtDevice,
               std::wstring* pstrTitle, bool* pbCreatedOut) {
  std::wstring strError;
  HRESULT hr = ListVideoInputDevices(pDevices);
  if (FAILED(hr)) {
    Err(L"Cannot enumerate the video input devices: %ls", DescribeHr(hr).c_str());
    return kExitPlatform;
  }
  // Points into *pDevices, so that vector must not be changed while pDevice is in use below.
  const DeviceEntry* pDevice = FindDevice(*pDevices, args.strDevice);
  if (!pDevice) {
    Err(L"No video input device named \"%ls\".", args.strDevice.c_str());
    if (pDevices->empty()) {
      Err(L"There are no video input devices; is the camera registered (regsvr32 CorvaCap.AX)?");
    } else {
      Err(L"Video input devices:");
      for (const DeviceEntry& d : *pDevices) Err(L"  %ls", d.strName.c_str());
    }
    return kExitNoDevice;
  }
  // Comes after the name lookup, so an unknown device creates no file, and before BindToObject, so
  // a bad path does not open the device.
  if (!CheckWritable(args.strOut, pbCreatedOut, &strError) ||
      (!args.strPngDir.empty() && !CheckDirectory(args.strPngDir, &strError))) {
    Err(L"%ls", strError.c_str());
    return kExitOutput;
  }
  Out(L"Device: %ls", pDevice->strName.c_str());
  *pstrTitle = pDevice->strName;

  hr = pDevice->pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, pSource.out());
  if (FAILED(hr)) {
    Err(L"Cannot open the device \"%ls\": %ls", pDevice->strName.c_str(), DescribeHr(hr).c_str());
    return kExitDeviceUnusable;
  }
  hr = pGraph->AddFilter(pSource.get(), pDevice->strName.c_str());
  if (FAILED(hr)) {
    Err(L"Cannot add the device to a graph: %ls", DescribeHr(hr).c_str());
    return kExitDeviceUnusable;
  }
  // Used only to find the interface on the capture pin. The builder has to be given the graph
  // before it can search, and the device must already be a filter in that graph.
  ComPtr<ICaptureGraphBuilder2> pBuilder;
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                        IID_ICaptureGraphBuilder2, pBuilder.out());
  if (SUCCEEDED(hr)) hr = pBuilder->SetFiltergraph(pGraph);
  if (FAILED(hr)) {
    Err(L"Cannot create the capture graph builder: %ls", DescribeHr(hr).c_str());
    return kExitPlatform;
  }
  ComPtr<IAMStreamConfig> pConfig;
  hr = pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, pSource.get(),
                               IID_IAMStreamConfig, pConfig.out());
  if (FAILED(hr) || !pConfig) {
    Err(L"The device has no video capture pin with IAMStreamConfig: %ls", DescribeHr(hr).c_str());
    return kExitDeviceUnusable;
  }
  if (!args.strFormat.empty()) {
    FormatChoice choice;
    // The result is not tested because ParseArgs has already accepted this very text.
    ParseFormatChoice(args.strFormat, &choice);
    hr = ChooseFormat(pConfig.get(), choice, pmtDevice);
    if (FAILED(hr)) {
      Err(L"The device does not offer %ls (%ls). It offers:", args.strFormat.c_str(),
          DescribeHr(hr).c_str());
      for (const std::wstring& f : ListFormats(pConfig.get())) Err(L"  %ls", f.c_str());
      return kExitDeviceUnusable;
    }
  }
  // Without --format, or when ChooseFormat left no type, the pin's current format is taken. If the
  // read is skipped, hr still holds the success of the step before.
  if (!pmtDevice->Get()) hr = pConfig->GetFormat(pmtDevice->Put());
  if (FAILED(hr) || !pmtDevice->Get()) {
    Err(L"The capture pin does not tell its format: %ls", DescribeHr(hr).c_str());
    return kExitDeviceUnusable;
  }
  // The block's kind and size are checked before the cast. A type with another block is only noted
  // here and still passed on to the recorder.
  if ((*pmtDevice)->formattype == FORMAT_VideoInfo && (*pmtDevice)->pbFormat &&
      (*pmtDevice)->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const VIDEOINFOHEADER* pvih = reinterpret_cast<const VIDEOINFOHEADER*>((*pmtDevice)->pbFormat);
    Out(L"Format: %ls",
        DescribeFormat(pvih->bmiHeader, (*pmtDevice)->subtype, pvih->AvgTimePerFrame).c_str());
  } else {
    Out(L"Format: not a VIDEOINFOHEADER");
  }
  // The interface was found on the pin itself, so asking it for IPin gives the very pin whose
  // format was set.
  if (FAILED(pConfig.QueryTo(IID_IPin, &pPin))) {
    Err(L"The capture pin's IAMStreamConfig does not lead to the pin.");
    return kExitDeviceUnusable;
  }
  return kExitOk;
}

// Does the work after the command line is parsed: opens the source, records it, prints the
// statistics and then makes the pictures from the finished file. Needs COM started and g_hStop
// created by main. Its COM pointers are locals, so they are gone before main closes COM.
int Run(const Args& args) {
  if (args.bList) return ListDevices(!args.bNoFormats);

  ComPtr<IGraphBuilder> pGraph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                pGraph.out());
  if (FAILED(hr)) {
    Err(L"Cannot create a filter graph: %ls", DescribeHr(hr).c_str());
    return kExitPlatform;
  }

  std::wstring strError;
  ComPtr<IPin> pPin;
  CMediaTypePtr pmtDevice;
  std::wstring strTitle;
  std::vector<DeviceEntry> devices;  // keeps the monikers alive while the graph runs
  ComPtr<IBaseFilter> pSource;
  // Tells whether CheckWritable made the output file; only then may it be deleted when no frame
  // arrives.
  bool bCreatedOut = false;

  const int opened =
      args.strSourceFile.empty()
          ? OpenDevice(args, pGraph.get(), &devices, pSource, pPin, &pmtDevice, &strTitle,
                       &bCreatedOut)
          : OpenSourceFile(args, pGraph.get(), pSource, pPin, &strTitle, &bCreatedOut);
  // The function that opened the source has already printed the reason.
  if (opened != kExitOk) return opened;

  RecordOptions options;
  options.dSeconds = args.dSeconds;
  options.strAviPath = args.strOut;
  options.bProgress = !args.bQuiet;
  // The event that OnConsoleControl sets, so Ctrl+C reaches the recorder through it.
  options.hStop = g_hStop;
  RecordStats stats;
  RecordStatus status =
      RecordFromPin(pGraph.get(), pPin.get(), pmtDevice.Get(), options, &stats, &strError);
  // These failures and the two below return before the statistics. NoFrames does not: its counters
  // are printed first, since they help to explain it.
  if (status == RecordStatus::ConnectFailed || status == RecordStatus::BadFormat) {
    Err(L"%ls", strError.c_str());
    return kExitDeviceUnusable;
  }
  if (status == RecordStatus::PlatformFailed) {
    Err(L"%ls", strError.c_str());
    return kExitPlatform;
  }
  if (status == RecordStatus::OutputFailed) {
    Err(L"%ls", strError.c_str());
    return kExitOutput;
  }

  Out(L"Recorded: %ls", DescribeFormat(stats.bmi, stats.subtype, stats.rtFrame).c_str());
  if (stats.bIntervalGuessed)
    Out(L"Neither the connection nor the samples gave a frame interval; the file says 15 fps.");
  Out(L"Elapsed: %.2f s%ls", stats.dElapsed,
      stats.bEndOfStream ? L" (end of stream)"
      : stats.bStopped   ? L" (stopped by Ctrl+C)"
                         : L"");
  if (stats.dStopping >= 0.5) Out(L"Stopping the graph took %.2f s", stats.dStopping);
  Out(L"Frames received: %ld", stats.nReceived);
  Out(L"Frames written: %ld", stats.nWritten);
  Out(L"Frames lost: %ld", stats.nLost);
  if (stats.bDeviceCounters) {
    Out(L"Frames delivered: %ld", stats.nDeviceDelivered);
    Out(L"Frames dropped: %ld", stats.nDeviceDropped);
  } else {
    Out(L"Frames delivered: n/a (the pin has no IAMDroppedFrames)");
    Out(L"Frames dropped: n/a");
  }
  // Times are shown only if at least one frame had one: with 100 received and 100 untimed the line
  // is left out. The values count 100 ns, so 5000000 is printed as 0.500 s.
  if (stats.nReceived > stats.nUntimed)
    Out(L"Sample times: %.3f s to %.3f s, %ls", stats.rtFirst / 1e7, stats.rtLast / 1e7,
        stats.nOutOfOrder ? Format(L"%ld out of order", stats.nOutOfOrder).c_str() : L"increasing");
  if (stats.nUntimed) Out(L"Samples without time: %ld", stats.nUntimed);

  if (status == RecordStatus::NoFrames) {
    // A file that existed before this run is not deleted, even though nothing was recorded.
    if (bCreatedOut) DeleteFileW(args.strOut.c_str());
    Err(L"%ls", strError.c_str());
    return kExitNoFrames;
  }
  Out(L"Wrote %ls", args.strOut.c_str());

  if (!args.strPngDir.empty()) {
    PictureOptions po;
    po.strDir = args.strPngDir;
    po.nEvery = args.nPngEvery;
    // WritePictures gets one rule at most: --png-every 5 gives a count of 0, --png-count 3 gives
    // 3, and neither option gives 10.
    po.nCount = args.nPngEvery ? 0 : (args.nPngCount ? args.nPngCount : 10);
    po.strTitle =
        Format(L"%ls: %ld frames, %.1f s", strTitle.c_str(), stats.nWritten, stats.dElapsed);
    std::vector<std::wstring> written;
    hr = WritePictures(args.strOut, po, &written, &strError);
    // The recording itself stays on disk when the pictures fail; only the exit code reports it.
    if (FAILED(hr)) {
      Err(L"%ls", strError.c_str());
      return kExitOutput;
    }
    Out(L"Pictures written: %u in %ls", static_cast<unsigned>(written.size()),
        args.strPngDir.c_str());
  }
  return kExitOk;
}

}  // namespace

int main() {
  int argc = 0;
  // Read from the system in UTF-16, since the narrow arguments of main could lose characters of
  // device and file names.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    Err(L"Cannot read the command line.");
    return kExitPlatform;
  }
  Args args;
  std::wstring strError;
  bool bOk = ParseArgs(argc, argv, &args, &strError);
  // Args holds its own copies in wstring members, so the array can be released before the result
  // is looked at.
  LocalFree(argv);
  if (!bOk) {
    Err(L"%ls", strError.c_str());
    return kExitUsage;
  }
  // Handled after the parse result and before COM starts: --help beside an unknown option is still
  // a usage error, and help works without COM.
  if (args.bHelp) {
    PrintUsage();
    return kExitOk;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) {
    Err(L"Cannot start COM: %ls", DescribeHr(hr).c_str());
    return kExitPlatform;
  }
  // Both are manual-reset events, so they stay set for later waits. They must exist before the
  // handler is registered, because it uses them at once.
  g_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A process started in a new process group has Ctrl+C turned off: turn it on again.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  int code = Run(args);
  CoUninitialize();
  // Comes last, because a waiting close handler returns on this signal and the process may then be
  // ended.
  SetEvent(g_hDone);
  return code;
}
