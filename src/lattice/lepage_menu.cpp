/*
 * Runs the higher-metric-symmetry search on the session's reduced cell and records what it finds.
 * lepage builds the input from the session's records, calls search_lattice_options, copies the
 * axis table back into s.gabe, and passes each option found to register_option. register_option
 * stores the option in the lattice-option records at its index and prints it to the console and
 * the listing. answer registers one more candidate the same way, taking its R(sym) from rmerge, so
 * that the lettering carries on from index 1 = 'A'.
 */
#include "lattice/lepage_menu.hpp"

#include <string>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/status_panel.hpp"
#include "core/cell_geometry.hpp"
#include "core/format.hpp"
#include "lattice/lattice_options.hpp"
#include "lattice/lepage.hpp"
#include "lattice/rmerge_menu.hpp"

namespace tarvo {

namespace {

void heading(Session& s) {
  s.listing.line("Search for higher metric symmetry");
  s.listing.line("Identical indices and Friedel opposites combined before calculating R(sym)");
  const std::string nl = crlf(s);
  putraw(s, nl + " Search for higher METRIC symmetry" + nl +
                " Identical indices and Friedel opposites combined before calculating R(sym)" + nl + nl);
  undred(s);
}

void print_option(Session& s, const LatticeOption& o) {
  const char letter = static_cast<char>('A' - 1 + o.index);
  // Centring 'O' (rhombohedral, obverse setting on hexagonal axes) is shown by name; any other
  // centring is shown as, for example, "P-lattice".
  const std::string lattice = o.centring == 'O' ? "Obv. hex." : std::string(1, o.centring) + "-lattice";
  const std::string line1 = std::string("Option ") + letter + ": FOM =" + fmt_f(o.fom, 6, 3) + " deg.   " +
                            fmt_a(o.crystal_system.view(), 12) + " " + lattice + "   R(sym) =" +
                            fmt_f(o.rsym, 6, 3) + " [" + fmt_i(o.neq, 7) + "]";
  std::string line2 = "Cell: ";
  for (int i = 0; i < 3; ++i) line2 += fmt_f(o.cell[i], 8, 3);
  for (int i = 3; i < 6; ++i) line2 += fmt_f(o.cell[i], 8, 2);
  line2 += "    Volume:" + fmt_f(volume(o.cell), 13, 2);
  std::string line3 = "Matrix:" + fmt_f(o.matrix[0], 7, 4);
  for (int i = 1; i < 9; ++i) line3 += fmt_f(o.matrix[i], 8, 4);

  s.listing.line(std::string(78, '-'));
  s.listing.line(line1);
  s.listing.line(line2);
  s.listing.line(line3);
  const std::string nl = crlf(s);
  putraw(s, " " + line1 + nl + " " + line2 + nl + " " + line3 + nl);
  undred(s);
}

// Stores an option in the lattice-option records and lists it.
void register_option(Session& s, const LatticeOption& o) {
  Laue& la = s.laue;
  // The count follows each registered index, so after a run of registrations it holds the last
  // one; lepage overwrites it afterwards.
  la.lattice_option_count = o.index;
  la.lattice_option_classes[o.index] = o.lattice_class;
  la.lattice_option_centrings[o.index] = o.centring;
  la.lattice_option_matrices[o.index] = o.matrix;
  print_option(s, o);
}

}  // namespace

LatticeSearchInput lattice_search_input(const Session& s) {
  LatticeSearchInput in;
  in.reduced_cell = s.laue.cell_current;
  in.reduced_transform = s.laue.cell_transform;
  in.reflection_count = s.symm.reflection_count;
  in.dataset = s.laue.dataset_current;
  in.tolerances = s.gabe;
  in.rint_max = s.laue.cell_rint_max;
  return in;
}

char lepage(Session& s) {
  Laue& la = s.laue;
  heading(s);
  const LatticeSearch found = search_lattice_options(s.store, lattice_search_input(s), s.console);
  // The search returns its own axis table, with the kept-axis limit it left in it; storing that
  // table lets answer address the same signed axis positions later.
  s.gabe = found.axes.gabe;
  la.twofold_axis_count = found.axes.twofold_axis_count;
  // Cleared before registering, because register_option raises it to each option's index in turn.
  la.lattice_option_count = 0;
  for (const LatticeOption& o : found.options) register_option(s, o);
  // Every trial group that met data left the operator count at 1, and the
  // later steps (merging without a space group) rely on it.
  if (s.symm.reflection_count > 0) s.symm.symmetry_operator_count = 1;
  if (found.no_working_space) badmem(s, -1);

  // From here on, the count points at the keep-the-cell option rather than at the last option
  // listed.
  la.lattice_option_count = found.keep_index;
  const char letter = static_cast<char>('A' - 1 + la.lattice_option_count);
  putraw(s, std::string(" Option ") + letter + " retains original cell" + crlf(s));
  return found.proposed;
}

char answer(Session& s, int a, int b, int c, float& rsym, float fom, char proposed) {
  Laue& la = s.laue;
  // With every option index used, nothing is registered, and rsym keeps the caller's value.
  if (la.lattice_option_count >= kMaxLatticeOptions) return proposed;
  const CandidateOptions candidate =
      candidate_options(s.gabe, la.cell_transform, la.crystal_system_name, la.lattice_current, a, b, c, fom,
                        next_option_index(la.lattice_option_count));
  int neq = 0;
  // One R(sym) and one equivalent count, computed from the candidate's rsym_laue and rsym_matrix,
  // serve every setting of this candidate.
  rmerge(s, rsym, candidate.rsym_laue, neq, candidate.rsym_matrix);
  for (int n = 0; n < candidate.count; ++n) {
    LatticeOption o = candidate.options[n];
    o.rsym = rsym;
    o.neq = neq;
    // The added setting leaves its centring current, as registration always did.
    if (n > 0) la.lattice_current = o.centring;
    register_option(s, o);
    if (proposed == '?' && qualifies_for_proposal(o, la.cell_rint_max)) proposed = static_cast<char>('A' - 1 + o.index);
  }
  return proposed;
}

}  // namespace tarvo
