// The DISCON adapter: the swap-array interface of Bladed-style hosts mapped
// onto the controller's regulation step, generator model and pitch servo
// model, which are compiled into the same library.
//
// Records of the swap array, counted from 1:
//   in   1 status: 0 first call (t = 0), 1 every later call, -1 final call
//        2 time [s]; 4, 33, 34 blade pitch angles [rad]; 20 generator speed,
//        21 rotor speed [rad/s]; 27 hub wind speed [m/s]; 49 length of the
//        message buffer; 50 length of the settings file name; 129 length of
//        the swap array
//   out  35 generator contactor (1); 36 shaft brake (0); 42, 43, 44 pitch
//        demands [rad]; 45 their mean; 47 generator torque demand on the
//        high-speed shaft [N m]; 55 pitch override and 56 torque override
//        (0: none); 65 number of logging channels (0)
//
// Time: the controller's clocks start a step only at a time greater than
// the previous one, 0 at load, so the first call (status 0, t = 0) reads the
// settings and the parameter file and runs no step; it returns the measured
// pitch angles as demands and a torque demand of 0. The first status-1 call,
// at t = dt, is the controller's step 1 with a time step of dt; host time and
// controller time are the same throughout.
//
// Files: the settings file named by accINFILE and the parameter file it
// leads to are read at the first call, once per loaded library; a later
// first call (status 0 again) reads nothing and gives the first call's
// outputs for its inputs. When the settings file or the parameter file
// cannot be opened, or the settings are wrong, the call fails and the next
// call tries again; a parameter file that the controller could not read
// fails every later call, since the controller reads it only once.
//
// The library never ends the host's process: the stop type is checked when
// the settings are read, and the controller is initialised before any model
// runs.
#pragma once

// One DISCON call. Returns the value for aviFAIL: 0, or a positive value
// when a model could not compute its step (the demands of the previous step
// are held), or a negative value when going on is meaningless. Writes a
// one-line message into `avcMSG` (at most record 49 bytes with its NUL).
int discon_call(float* avrSWAP, const char* accINFILE, char* avcMSG);

// Writes `text` into the host's message buffer as far as it holds.
void discon_message(const float* avrSWAP, char* avcMSG, const char* text) noexcept;
