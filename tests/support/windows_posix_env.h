// setenv and unsetenv for the test programs of the Windows build, which the tests call as on POSIX systems
// (mingw-w64's C library has only _putenv_s). The Windows build includes this header first in every test file.
#pragma once

#ifdef _WIN32
#include <stdlib.h>

// Declared here rather than through <windows.h>: this header comes first in every test file, and windows.h
// would bring its macros (near, far, ERROR, ...) into code written without them.
extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name, const char* value);

/// Sets the variable (replacing it only when `overwrite` is not 0); 0 on success, as POSIX's setenv. The C
/// library's copy drops a variable set to "", so the process environment, which keeps it empty, is set too.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  if (_putenv_s(name, value) != 0) return -1;
  return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

/// Removes the variable from the C library's copy and the process environment; 0 on success.
inline int unsetenv(const char* name) {
  if (_putenv_s(name, "") != 0) return -1;
  return SetEnvironmentVariableA(name, nullptr) ? 0 : -1;
}
#endif
