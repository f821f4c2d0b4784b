// kalvimo-compare run TEST.json: a test set of many sources, each compared
// with its sets of encodings, and the deltas averaged per class and overall.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kalvimo::batch {

// arguments: those after "run". Returns the exit code.
int RunTestSet(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal);

// The help of `run`, with the test file's form.
std::string TestSetHelp();

// Whether path begins as a part of a test set (run --part) does.
bool IsTestSetPart(const std::string& path);
// merge of a test set's parts; arguments: those after "merge".
int MergeTestSet(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace kalvimo::batch
