/*
 * Copies the records of one dataset whose d lies between dmin and dmax into a sink. Each index is
 * mapped through frame.transform, but the test is made in 1/d^2 on the frame's cell.
 */
#include "scaling/resolution_cutoff.hpp"

namespace tarvo {

ResolutionCutoff cut_resolution(const Store& store, std::int32_t reflection_count, int dataset,
                                const CrystalFrame& frame, double dmin, double dmax, RecordSink& out) {
  ResolutionCutoff result;
  // These are the bounds in 1/d^2. For example, dmin 1 and dmax 10 give hi 1 and lo 0.01, and a
  // record passes when lo <= q <= hi.
  const double hi = 1.0 / (dmin * dmin), lo = 1.0 / (dmax * dmax);
  const Matrix3& M = frame.transform;
  const Store& st = store;
  for (int i = 1; i <= reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    const double h = st.H[i], k = st.K[i], l = st.L[i];
    const double hp = M[0] * h + M[1] * k + M[2] * l;
    const double kp = M[3] * h + M[4] * k + M[5] * l;
    const double lp = M[6] * h + M[7] * k + M[8] * l;
    const double q = frame.inverse_d_squared(hp, kp, lp);
    if (q < lo || q > hi) continue;
    if (!out.add(st.H[i], st.K[i], st.L[i], st.F[i], st.S[i])) {
      result.store_full = true;
      return result;
    }
  }
  result.copied = out.count();
  return result;
}

}  // namespace tarvo
