#pragma once
// The clocks of the measuring programs: CPU time of the process or of the calling thread (every
// thread's kernel and user time, from GetProcessTimes / GetThreadTimes; under Wine,
// Z:\proc\self\stat is the wineserver's entry, not this process's), and the wall clock of the
// performance counter.

#include <windows.h>

namespace corva_bench {

inline double FileTimeSeconds(const FILETIME& t) {
  return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
         1e7;
}

// CPU seconds of the whole process, all threads.
inline double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

// CPU seconds of the calling thread.
inline double ThreadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

// Seconds of the performance counter.
inline double WallSeconds() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace corva_bench
