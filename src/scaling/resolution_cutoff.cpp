#include "scaling/resolution_cutoff.hpp"

#include <string>
#include <string_view>

#include "core/dataset_store.hpp"
#include "core/merging_engine.hpp"

namespace tarvo {

ResolutionCutoff cut_resolution(Session& s, double dmin, double dmax) {
  ResolutionCutoff result;
  const double hi = 1.0 / (dmin * dmin), lo = 1.0 / (dmax * dmax);
  const int from = s.laue.dataset_current;
  const auto& X = s.run.X;
  const Matrix3& M = s.laue.cell_transform;
  DatasetAppender out(s);
  const Store& st = s.store;
  const int total = s.symm.reflection_count;
  for (int i = 1; i <= total; ++i) {
    if (st.NDS[i] != from) continue;
    const double h = st.H[i], k = st.K[i], l = st.L[i];
    const double hp = M[0] * h + M[1] * k + M[2] * l;
    const double kp = M[3] * h + M[4] * k + M[5] * l;
    const double lp = M[6] * h + M[7] * k + M[8] * l;
    const double q = inverse_d_squared(X, hp, kp, lp);
    if (q < lo || q > hi) continue;
    if (!out.add(st.H[i], st.K[i], st.L[i], st.F[i], st.S[i])) {
      result.store_full = true;
      return result;
    }
  }
  result.copied = out.count();
  const std::string label(from >= 1 ? s.laue.dataset_labels[from].view() : std::string_view());
  out.commit(label);
  return result;
}

}  // namespace tarvo
