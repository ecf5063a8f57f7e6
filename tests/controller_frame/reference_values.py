#!/usr/bin/env python3
# Reference bit patterns of blocks_test.cpp and parameter_file_test.cpp from an
# exact-rational model: every extended operation rounded to a 64-bit
# significand (ties to even), every stored value to single. Run it to see the
# expected values and the bits that plausible mistakes would give instead.
from fractions import Fraction as Q
import struct, math

def rnd(q, p, emin):
    # round rational q to p-bit significand, nearest even, min normal exponent emin (subnormals)
    if q == 0: return Q(0)
    s = -1 if q < 0 else 1
    a = abs(q)
    e = math.floor(math.log2(a.numerator) - math.log2(a.denominator))
    # fix e so that 2^e <= a < 2^(e+1)
    while Q(2)**e > a: e -= 1
    while Q(2)**(e+1) <= a: e += 1
    e = max(e, emin)
    ulp = Q(2)**(e - p + 1)
    m = a / ulp
    fl = m.numerator // m.denominator
    r = m - fl
    if r > Q(1,2) or (r == Q(1,2) and fl % 2 == 1): fl += 1
    return s * fl * ulp

def X(q): return rnd(Q(q), 64, -16382)
def F(q):
    v = rnd(Q(q), 24, -126)
    assert abs(v) <= Q(2)**128, "overflow"
    return v
def fbits(v):
    return struct.unpack('<I', struct.pack('<f', float(v)))[0]
def f(x): return F(Q(x))  # single nearest to the decimal x (decimal -> single directly)
def fs(x): return F(X(Q(x)))  # as parsed: decimal -> extended -> single

# extended ops
def add(a,b): return X(a+b)
def sub(a,b): return X(a-b)
def mul(a,b): return X(a*b)
def div(a,b): return X(a/b)

PI = X(Q('3.14159265359'))
DEGRAD = X(Q('0.0174532925'))
RADDEG = X(Q('57.2957795131'))

def show(name, v):
    print(f"{name}: 0x{fbits(v):08x} /* {float(v)!r} */")

def interpolate(x,x0,x1,f0,f1):
    if x0 == x1: return f0
    return F(add(mul(div(sub(x,x1),sub(x0,x1)),f0), mul(div(sub(x,x0),sub(x1,x0)),f1)))

def lp2_A(f0, dt): return F(mul(mul(mul(f0,2),PI),dt))
def lp2_y(A, ksi, x, y1, y2):
    ksiA = mul(ksi, A)
    num = add(add(mul(mul(sub(x,y1),A),A), mul(y1,2)), mul(sub(ksiA,1),y2))
    return F(div(num, add(ksiA,1)))

def fo(dt, tau, x, x1o, y1o):
    tt = mul(2,tau)
    return F(div(add(mul(sub(add(x,x1o),y1o),dt), mul(tt,y1o)), add(tt,dt)))

if __name__ == "__main__":
    print("-- interpolate")
    args = [f('1.5'), f('15.4'), f('25.9'), f('29.4'), f('8.4')]
    show("interpolate(1.5, 15.4, 25.9, 29.4, 8.4)", interpolate(*args))
    x, x0, x1, f0, f1 = args
    show("  in single arithmetic", F(F(F(F(x - x1) / F(x0 - x1)) * f0) + F(F(F(x - x0) / F(x1 - x0)) * f1)))
    show("  as (x - x1)*f0/(x0 - x1)", F(add(div(mul(sub(x, x1), f0), sub(x0, x1)), div(mul(sub(x, x0), f1), sub(x1, x0)))))
    print("-- GetOptiPitch, rows (4, 0), (12, 0), (20, 0.2)")
    show("wsp 16", interpolate(f(16), f(12), f(20), Q(0), f('0.2')))
    show("wsp 24", interpolate(f(24), f(12), f(20), Q(0), f('0.2')))
    print("-- firstorderfilter, tau 2, dt 0.01, inputs 1, 2, 3")
    y2 = fo(f('0.01'), f(2), f(2), f(1), f(1)); show("step 2", y2)
    show("step 3", fo(f('0.01'), f(2), f(3), f(2), y2))
    print("-- lowpass2orderfilt, f0 1, ksi 0.7, dt 0.02")
    A = lp2_A(f(1), f('0.02')); show("A", A)
    ksi = f('0.7')
    show("fresh record at step 5, input 1", lp2_y(A, ksi, f(1), 0, 0))
    Ax = mul(mul(mul(f(1), 2), PI), f('0.02'))
    show("  with A left unrounded", F(div(mul(Ax, Ax), add(mul(ksi, Ax), 1))))
    y2 = lp2_y(A, ksi, f(2), f(1), f(1)); show("step 2, input 2", y2)
    show("step 3, input 3", lp2_y(A, ksi, f(3), y2, f(1)))
    show("second call at step 1 (1.5, then 2.5)", lp2_y(A, ksi, f('2.5'), f('1.5'), f('1.5')))
    show("deltat 0 after steps 1, 2", F(2 * y2 - f(1)))
    print("-- PID")
    show("clamp to 5, then rate limit 0.1*0.1", F(add(mul(mul(1, f('0.1')), f('0.1')), 0)))
    show("velmax 2e-6", F(add(mul(mul(1, f('2e-6')), f('0.1')), 0)))
    Kp, Ki, Kd, kg, dt = f('0.5'), f('0.2'), f('0.05'), f('1.5'), f('0.05')
    def pid(err, e_old, s_old, kg=kg):
        outset = max(min(F(add(mul(mul(mul(err, kg), Ki), dt), s_old)), f(2)), f(-1))
        outpro = F(mul(mul(kg, Kp), err))
        outdif = F(div(mul(mul(kg, Kd), sub(err, e_old)), dt))
        return outset, max(min(F(add(add(outset, outpro), outdif)), f(2)), f(-1))
    s1, r1 = pid(f('0.3'), 0, 0); show("step 1, error 0.3", r1)
    s2, r2 = pid(f('0.7'), f('0.3'), s1); show("step 2, error 0.7", r2)
    show("step 3, kgain 0", pid(f('-0.4'), f('0.7'), s2, kg=0)[1])
    print("-- parameter file")
    om = fs('1.267109'); P = F(mul(fs('5000.0'), 1000))
    show("T_max of the example", F(div(P, om)))
    show("kga_set 6.302335 deg", F(mul(fs('6.302335'), DEGRAD)))
    show("pit_limit of the example", F(add(F(mul(fs('22.96'), DEGRAD)), X(Q('0.0872664625')))))
    show("pit_limit, largest pitch 4 deg", F(add(F(mul(fs('4'), DEGRAD)), X(Q('0.0872664625')))))
    show("pit_limit, no rows", F(X(Q('0.0872664625'))))
