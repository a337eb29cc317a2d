// A header of the program, reached through -I.
#define SCALE(x) ((x)*FACTOR)
