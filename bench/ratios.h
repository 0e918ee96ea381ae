// A command's median beside its floor's, as the suites print them.
#pragma once

#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

namespace bench {

struct Row {
  std::string what;
  std::string measured;   // benchmark name
  std::string reference;  // benchmark name of the floor or the old sort
  std::string against;    // what the reference is
  double target;          // ratio limit; 0: no target
  bool at_least;          // the ratio reference/measured must reach target
};

inline std::string ms(double v) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(v < 1 ? 4 : v < 100 ? 2 : 1) << v;
  return s.str();
}

inline void print_row(std::ostream& out, const Row& row, double measured,
                      double reference) {
  const double ratio = row.at_least ? reference / measured
                                    : measured / reference;
  const bool met = row.at_least ? ratio >= row.target : ratio <= row.target;
  std::ostringstream target;
  if (row.target > 0)
    target << (row.at_least ? ">= " : "<= ") << row.target << "x";
  out << "| " << row.what << " | " << ms(measured) << " | " << row.against
      << " | " << ms(reference) << " | " << std::fixed << std::setprecision(2)
      << ratio << "x | " << (row.target > 0 ? target.str() : "-") << " | "
      << (row.target > 0 ? (met ? "yes" : "NO") : "-") << " |\n";
}

}  // namespace bench
