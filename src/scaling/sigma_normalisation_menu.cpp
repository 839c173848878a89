// Menu option N: the dialogue of sigma normalisation and scaling.
#include "scaling/sigma_normalisation_menu.hpp"

#include <string>

#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/crystal_frame.hpp"
#include "scaling/sigma_normalisation.hpp"

namespace tarvo {

namespace {

// N (normalise) or S (scale); n is looked for first, so "Sn" normalises.
char ask_mode(Session& s) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + s.disp.colour_prompt + " Normalize (N) or scale (S) sigmas [N]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0 || answer.find_first_of("nN") != std::string::npos) return 'N';
    if (answer.find_first_of("sS") != std::string::npos) return 'S';
  }
}

// A factor that would wipe out or reverse the sigmas is asked again.
double ask_factor(Session& s) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + " Scale factor to multiply sigma(I) [1]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) return 1.0;
    double factor;
    if (n > 0 && read_real(answer, factor) && factor > 0) return factor;
  }
}

void report_factors(Session& s, const SigmaNormalisation& r) {
  std::string factors;
  for (int k = 1; k <= kIntensityNodes; ++k) factors += fmt_f(r.factor[k], 7, 3);
  const std::string head = " Chi^2 before correction as a function of increasing intensity:";
  putraw(s, crlf(s) + s.disp.colour_text + head + crlf(s));
  putraw(s, factors.substr(0, 77) + s.disp.lf);
  s.listing.line(head);
  s.listing.line(factors);
}

// Mode S: multiplies the sigmas of the current dataset by `factor`.
void store_scaled_sigmas(Session& s, double factor) {
  Store& st = s.store;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (st.NDS[i] != s.laue.dataset_current) continue;
    st.S[i] = static_cast<float>(factor * st.S[i]);
  }
}

}  // namespace

SigmaNormalisation store_normalised_sigmas(Session& s) {
  const int dataset = s.laue.dataset_current;
  const SigmaNormalisation r =
      normalise_sigmas(s.store, s.symm.reflection_count, dataset, crystal_frame(s), s.laue.lattice_class);
  if (r.outcome != SigmaOutcome::normalised) return r;
  Store& st = s.store;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (st.NDS[i] != dataset || !usable_for_sigmas(st.F[i], st.S[i])) continue;
    st.S[i] = normalised_sigma(r, st.F[i], st.S[i]);
  }
  s.laue.absence_isig_gap_min = r.absence_isig_gap_min;
  s.laue.absence_isig_max = r.absence_isig_max;
  return r;
}

void signor(Session& s) {
  if (ask_mode(s) == 'S') {
    const double factor = ask_factor(s);
    store_scaled_sigmas(s, factor);
    s.listing.line();
    s.listing.line(" Sigma(I) in current dataset multiplied by" + fmt_f(factor, 8, 4));
    return;
  }
  const SigmaNormalisation r = store_normalised_sigmas(s);
  switch (r.outcome) {
    case SigmaOutcome::no_symmetry:
      warn(s, "Metric symmetry or space group required for normalization");
      return;
    case SigmaOutcome::no_working_space:
      badmem(s, -1);
      return;
    case SigmaOutcome::no_positive_intensity:
      return;
    case SigmaOutcome::normalised:
      report_factors(s, r);
      return;
  }
}

}  // namespace tarvo
