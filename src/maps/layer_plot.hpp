// Reciprocal-space layers: the spot list of the current dataset and the
// drawing of one layer of it, true to the reciprocal metric.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/store.hpp"
#include "core/work_list.hpp"

namespace tarvo {

// The deepest layer a plot may show: far beyond any measured index, and small
// enough that the rows of a layer stay countable.
inline constexpr int kMaxLayer = 999;

// The mean of a run of equivalent measurements. Weights max(I/s, 3)/s; a
// measurement without a positive, finite sigma has no weight and is left
// out, unless no member has one: the plain mean is then taken, with sigma 0.
struct RunMean {
  double mean = 0;
  double sigma = 0;         // 1/sqrt(sum 1/s^2), or 0 without sigmas
  double weight_sum = 0;    // sum of weights; 1 for the plain mean
  double scatter_sum = 0;   // sum |mean - I| over the members used
  std::int32_t used = 0;    // members that took part
};
// Members are the entries at sorted positions first..end-1 of the work list;
// intensity F and sigma S of the store record of each.
RunMean mean_of_run(const Store& st, const WorkList& w, std::int32_t first, std::int32_t end);

// Size value and colour code of a spot with merged mean I and sigma.
float spot_size(double mean);
float spot_colour(double mean, double sigma);

// The spots, 0..count-1: for each its indices on the current cell, its size
// value (the fourth root of the merged intensity) and its colour code (4.1 to
// 10.1, the integer part the palette colour). The list lives only while the
// plot runs.
struct SpotList {
  std::int32_t count = 0;
  std::vector<std::int32_t> h, k, l;
  std::vector<float> size, colour;
  bool store_full = false;  // spots and stored reflections would pass the store's capacity
  bool no_working_space = false;  // the sort got no memory
};

// Selects dataset `dataset` of the first `reflection_count` stored records on
// the frame's cell and merges it into spots: keq 'A' all symmetry
// equivalents and Friedel opposites together, 'F' Friedel opposites
// together, 'N' identical indices only. `alive` ticks as the records go by.
SpotList build_spot_list(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                         char keq, KeepAlive& alive = idle_keep_alive());

// The index letters of layer axis 1 (X), 2 (Y) or 3 (Z): the layer index r,
// the index p running down the plot and q running to the right.
struct LayerLetters {
  char layer, down, right;
};
LayerLetters layer_letters(int axis);

// One layer to draw: window (or page) size, which axes, which layer.
struct LayerView {
  int axis = 3;
  int layer = 0;
  double width = 0, height = 0;
  bool screen = true;  // circles are clipped on whole pixels on screen
  char keq = 'N';
  char kaz = 'N';
  std::array<float, 2> circle_resolutions = {1.0f, 1.5f};  // Angstrom, the two circles drawn
};

struct LayerLine {
  double x1, y1, x2, y2;
  bool through_origin;  // the row or column through the layer's origin
};

struct LayerSpot {
  double u, v;    // centre, window pixels (y down)
  double radius;  // F times the radius factor
  int colour;     // trunc(S): 4 to 10
};

// Everything one layer shows, in window pixels.
struct LayerDrawing {
  double scale = 0;                  // pixels per reciprocal Angstrom
  double u_centre = 0, v_centre = 0;  // where the reciprocal origin is drawn
  double u_left = 0, u_right = 0, v_top = 0, v_bottom = 0;  // the box
  double radius_factor = 0;
  std::vector<LayerLine> rows, columns;
  std::array<bool, 2> circle_drawn{};  // the sphere of that resolution reaches the layer
  std::array<std::vector<LayerLine>, 2> circles;  // the chords inside the box
  std::vector<LayerSpot> spots;
};

// The layer `view` of the spots on the frame's cell: with keq 'A' each spot
// under every operator of the frame, with keq other than 'N' also its
// Friedel opposite.
LayerDrawing draw_layer(const CrystalFrame& frame, const SpotList& list, const LayerView& view);

}  // namespace tarvo
