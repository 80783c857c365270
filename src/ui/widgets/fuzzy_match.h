#pragma once

// The fuzzy ranking of the type-to-filter combo boxes. Every comparison is an exact comparison of
// UTF-16 code units; callers fold case first. Scores: 100000 for an equal item, above 70000 for an
// item that contains the filter (earlier and tighter is better), otherwise up to 70000 from the
// edit distance blended with the best equally long window.

#include <QStringView>

// 0 for an empty filter or no likeness at all; > 0 means the item is kept by the filter.
int fuzzyMatchScore(QStringView item, QStringView filter);

// Edit distance with unit costs for insertion, deletion and substitution.
int levenshteinDistance(QStringView a, QStringView b);

// 0..1: the best likeness of the shorter text to an equally long window of the longer one. At most
// 64 coarse windows plus 9 around the best of them are measured, whatever the longer text's length.
// windowsEvaluated, when given, receives how many windows were measured.
double windowedSimilarity(QStringView a, QStringView b, int* windowsEvaluated = nullptr);
