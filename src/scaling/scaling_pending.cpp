// The statistics plots, scaling and absorption corrections are not built yet:
// each returns at once to its caller.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "scaling/scaling.hpp"

namespace tarvo {

// Until the plot window draws them, the series are kept where the plot used
// to find them, the work arrays A (x) and C (y) from position 1, so that what
// would be plotted can still be checked.
void plstat(Session& s, int, std::span<const float> x, std::span<const float> y, float, std::string_view) {
  Store& st = s.store;
  const std::size_t count = std::min({x.size(), y.size(), static_cast<std::size_t>(std::max(st.capacity, 0))});
  for (std::size_t i = 0; i < count; ++i) {
    st.A[static_cast<std::int64_t>(i) + 1] = x[i];
    st.C[static_cast<std::int64_t>(i) + 1] = y[i];
  }
}
void signor(Session&) {}
void gausab(Session&, float&, const std::string&) {}
void empir(Session&, float&) {}
void chkind(Session&) {}
void lscale(Session&) {}
void scanis(Session&, MergeMode) {}

}  // namespace tarvo
