// A library that the test module links against; it has an ordinal table of its own.
extern "C" __attribute__((visibility("default"))) int DepValue() { return 7; }
