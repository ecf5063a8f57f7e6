// The servo's signal-processing block.
#pragma once

#include <cstdint>

#include "global.h"

// Second-order low-pass on a blade's single-state record, plain IEEE
// arithmetic (the servo checks nothing). Step rule and formula as in
// lowpass2order.h.
float lowpass2orderfilt(float deltat, int32_t stepno, Tlowpass2ordersingle& filt_var, float input);
