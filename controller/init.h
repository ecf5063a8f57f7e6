// The controller's parameter file ./control/rilmo_input_rv42tz.N, read once
// at the first `regulation` call.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads parameter set `version`, echoes selected values on the console and
// sets up the regulator and generator records. A failure is reported on the
// console; what was stored before it stays.
void init(int32_t version);

// The same from text in memory, as if read from the file `file_name`
// (for tests and fuzzing). `version` only appears in the echo.
void init_from_text(int32_t version, const char* file_name, const char* text, size_t size);
