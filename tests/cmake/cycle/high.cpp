// HighTwice doubles Low's result, so linking it needs Low defined.
int Low();
int High() { return 1; }
int HighTwice() { return 2 * Low(); }
