// The position servo's library module: its static state, the load-time
// block and the export `servo`.
//
// One `servo` call: the step clock, the three demands, then per blade the
// servo filter and the limits. The limits act on the output only; the filter
// keeps the unlimited value. A demand that is not a number fails the lower
// limit's test and leaves as theta_min, and the filter carries it on.
#include <bit>
#include <cstdint>

#include "console.h"
#include "export.h"
#include "fpguard.h"
#include "global.h"
#include "procedures.h"
#include "step_clock.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Static state, zero at load apart from the defaults of the load-time block.
float     time_old;      // host time of the last new step [s]
int32_t   stepno;        // number of new steps seen so far
float     deltat;        // length of the last new step [s]
Tservovar servovar[3];   // blade i is servovar[i - 1]

void load_servo()
{
    console_write("The DLL pitchservo.dll is loaded with succes");
    console_write("Initialization of pitchservo parameters");
    for (Tservovar& s : servovar) {
        s.theta_max = std::bit_cast<float>(theta_max_bits);
        s.theta_min = std::bit_cast<float>(theta_min_bits);
        s.servo2ordervar.ksi = servo_ksi;
        s.servo2ordervar.f0 = servo_f0;
    }
}

void servo_call(const float* inputvektor, float* outputvektor)
{
    advance_clock(el(inputvektor, 1), time_old, deltat, stepno);
    for (int i = 1; i <= 3; ++i) el(servovar, i).theta_ref = el(inputvektor, 1 + i);
    for (int i = 1; i <= 3; ++i) {
        Tservovar& s = el(servovar, i);
        s.theta_new = lowpass2orderfilt(deltat, stepno, s.servo2ordervar, s.theta_ref);
        if (s.theta_new > s.theta_max) s.theta_new = s.theta_max;
        if (!(s.theta_new >= s.theta_min)) s.theta_new = s.theta_min;
    }
    for (int i = 1; i <= 3; ++i) el(outputvektor, i) = el(servovar, i).theta_new;
}

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) load_servo();
    return TRUE;
}
#else
__attribute__((constructor)) static void kapstel_load() { load_servo(); }
#endif

HOST_EXPORT void HOST_CALL servo(int32_t na, float* inputvektor, int32_t nb, float* outputvektor)
{
    (void)na;
    (void)nb;
    fp_guard guard;
    servo_call(inputvektor, outputvektor);
}
