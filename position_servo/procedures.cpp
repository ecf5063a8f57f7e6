/*
 * Forwards the servo's filtering to the `ireal` template.
 */
#include "procedures.h"

float lowpass2orderfilt(float deltat, int32_t stepno, Tlowpass2ordersingle& filt_var, float input)
{
    // Without `<ireal>` this overload would call itself endlessly.
    return lowpass2orderfilt<ireal>(deltat, stepno, filt_var, input);
}
