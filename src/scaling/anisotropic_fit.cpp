/*
 * Maps Laue classes to anisotropic quadratic forms and fits the form's parameters to normalised
 * intensities. funval averages squared misfits through squared_sum, which has one template
 * instance per form. simlop keeps a simplex of v = n + 1 vertices in col. Each cycle it reflects
 * and expands the worst vertex through the centroid of the others; failing that it contracts, and
 * failing that it shrinks toward the best vertex.
 */
#include "scaling/anisotropic_fit.hpp"

#include <cmath>
#include <limits>

namespace tarvo {

// Classes outside 1..12 give form 0, which callers treat as cubic, with no model.
int anisotropic_form(int laue_class) {
  switch (laue_class) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: case 5: return 4;
    case 6: case 8: return 6;
    case 7: case 9: case 10: case 11: case 12: return 5;
    default: return 0;
  }
}

int form_parameters(int form) {
  // Slot 0 is unused, so the form number indexes the table directly.
  static constexpr int kCount[] = {0, 6, 4, 3, 2, 2, 2};
  return form >= 1 && form <= 6 ? kCount[form] : 0;
}

std::array<double, 6> form_coefficients(int form, const std::array<float, 7>& u) {
  switch (form) {
    case 1: return {u[0], u[1], u[2], u[3], u[4], u[5]};
    case 2: return {u[0], u[1], u[2], 0, u[3], 0};
    case 3: return {u[0], u[1], u[2], 0, 0, 0};
    case 4: return {u[0], u[0], u[1], 0, 0, 0};
    // The hk coefficient repeats u[0], matching the h^2 + hk + k^2 term of form 5.
    case 5: return {u[0], u[0], u[1], 0, 0, u[0]};
    case 6: return {u[0], u[0], u[0], u[1], u[1], u[1]};
    default: return {};
  }
}

float form_value(int form, const float* u, float h, float k, float l) {
  switch (form) {
    case 1: return u[0] * h * h + u[1] * k * k + u[2] * l * l + u[3] * k * l + u[4] * h * l + u[5] * h * k;
    case 2: return u[0] * h * h + u[1] * k * k + u[2] * l * l + u[3] * h * l;
    case 3: return u[0] * h * h + u[1] * k * k + u[2] * l * l;
    case 4: return u[0] * (h * h + k * k) + u[1] * l * l;
    case 5: return u[0] * (h * h + h * k + k * k) + u[1] * l * l;
    case 6: return u[0] * (h * h + k * k + l * l) + u[1] * (k * l + h * l + h * k);
    default: return 0.0f;
  }
}

namespace {

// The form is a template argument, so form_value's switch has a constant selector inside the loop.
template <int kForm, bool kRatio>
double squared_sum(const float* u, const FitData& d) {
  double sum = 0;
  for (std::int64_t i = d.first; i <= d.last; ++i) {
    const float h = static_cast<float>(d.h[i]), k = static_cast<float>(d.k[i]), l = static_cast<float>(d.l[i]);
    const float q = form_value(kForm, u, h, k, l);
    // For 'S' a Q of zero makes the model infinite or NaN, and funval then returns a non-finite
    // value.
    const float model = kRatio ? d.a[i] / q : std::exp(-q);
    const float diff = d.y[i] - model;
    sum += static_cast<double>(diff * diff);
  }
  return sum;
}

template <bool kRatio>
double squared_sum(int form, const float* u, const FitData& d) {
  switch (form) {
    case 1: return squared_sum<1, kRatio>(u, d);
    case 2: return squared_sum<2, kRatio>(u, d);
    case 3: return squared_sum<3, kRatio>(u, d);
    case 4: return squared_sum<4, kRatio>(u, d);
    case 5: return squared_sum<5, kRatio>(u, d);
    default: return squared_sum<6, kRatio>(u, d);
  }
}

}  // namespace

float funval(int form, const float* p, const FitData& data, char letter) {
  // With no data m is 0 and the sum is 0, so the result is 0/0, which is NaN.
  const double m = data.last >= data.first ? static_cast<double>(data.last - data.first + 1) : 0.0;
  const double sum = letter == 'S' ? squared_sum<true>(form, p, data) : squared_sum<false>(form, p, data);
  return static_cast<float>(sum / m);
}

void simlop(int form, int v, std::array<float, 7>& p, const FitData& data, char letter) {
  const int n = v - 1;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // A value that is not a number ranks as the worst possible.
  auto evaluate = [&](const float* x) {
    const float f = funval(form, x, data, letter);
    return std::isnan(f) ? kInf : f;
  };
  // Columns 0..v-1 the vertices, v the copy of the worst, v+1 the trial point;
  // row n of each column is its value.
  std::array<std::array<float, 7>, 9> col{};
  for (int j = 0; j < v; ++j) {
    for (int i = 0; i < n; ++i) col[j][i] = p[i];
    // Vertex 0 is the start point. Vertex j moves parameter j-1 by 0.0001.
    if (j >= 1) col[j][j - 1] += 0.0001f;
    col[j][n] = evaluate(col[j].data());
  }
  std::array<float, 7>& worst_copy = col[v];
  std::array<float, 7>& trial = col[v + 1];
  int cycle = 0;
  for (;;) {
    for (int i = 0; i < n; ++i) p[i] = 0.0f;
    int best = 0, worst = -1;
    double low = std::numeric_limits<double>::infinity(), high = -low, second = -low;
    for (int j = 0; j < v; ++j) {
      for (int i = 0; i < n; ++i) p[i] += col[j][i];
      const double y = col[j][n];
      // Ties keep the earlier index as worst and raise second. For values 3, 5, 5 the worst is j=1
      // and second is 5.
      if (j == 0 || y < low) {
        best = j;
        low = y;
      }
      if (y > high) {
        second = high;
        high = y;
        worst = j;
      } else {
        second = std::max(second, y);
      }
    }
    if (worst < 0) worst = 0;
    worst_copy = col[worst];
    // Subtracting the worst and dividing by n leaves the mean of the other n vertices.
    for (int i = 0; i < n; ++i) p[i] = (p[i] - worst_copy[i]) / static_cast<float>(n);
    // The cycle cap is 20 v, for example 80 cycles for form 3 (n = 3, v = 4).
    if (++cycle > 20 * v) break;
    // The search stops once the best value is within 1e-8 of the second worst.
    if (static_cast<double>(col[best][n]) + 0.00000001 > second) break;
    float threshold = static_cast<float>(second - 0.00001);

    // With o = 1 the trial is a reflection. Each accepted trial raises o by 1, an expansion, and
    // must improve on the previous trial by 0.0001.
    float o = 1.0f;
    for (;;) {
      for (int i = 0; i < n; ++i) trial[i] = (1.0f + o) * p[i] - o * worst_copy[i];
      trial[n] = evaluate(trial.data());
      if (!(trial[n] <= threshold)) break;
      col[worst] = trial;
      threshold = trial[n] - 0.0001f;
      o += 1.0f;
    }
    // o above 1.5 means at least one trial replaced the worst vertex.
    if (o > 1.5f) continue;
    // Contraction moves the worst vertex halfway toward the best, starting from the saved worst
    // vertex.
    for (int i = 0; i < n; ++i) col[worst][i] = 0.5f * (col[best][i] + worst_copy[i]);
    col[worst][n] = evaluate(col[worst].data());
    if (col[worst][n] <= threshold) continue;
    // When contraction also fails, every vertex but the best moves halfway toward it and is
    // evaluated again.
    for (int j = 0; j < v; ++j) {
      if (j == best) continue;
      for (int i = 0; i < n; ++i) col[j][i] = 0.5f * (col[j][i] + col[best][i]);
      col[j][n] = evaluate(col[j].data());
    }
    // The best vertex keeps its place and its value: it does not move.
  }
  // Slot v-1 (= n) lies past the parameters, so it holds the centroid's value without touching
  // them.
  p[static_cast<std::size_t>(v - 1)] = evaluate(p.data());
}

}  // namespace tarvo
