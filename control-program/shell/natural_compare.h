#pragma once
// Natural-order comparison of zero-terminated byte texts: digit runs
// compare as numbers (1.10 after 1.9), runs with a leading zero as decimal
// fractions, blanks anywhere are ignored. Bytes compare as signed values.
int NaturalCompare(const char* a, const char* b);
int NaturalCompareFold(const char* a, const char* b, bool fold);
int CompareNumberRuns(const char* a, const char* b);
int CompareFractionRuns(const char* a, const char* b);
