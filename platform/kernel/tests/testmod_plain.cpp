// A module without an ordinal table of its own; its dependency has one.
extern "C" int DepValue();
extern "C" __attribute__((visibility("default"))) int PlainValue() { return DepValue() + 1; }
