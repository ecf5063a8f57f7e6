// DISCON's calling sequence: the first, repeated and final calls, the
// relative-path rule, and the failures it reports through aviFAIL.
