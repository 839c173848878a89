/*
 * Generates a dataset from the open model file through datgen and, once it is stored, records the
 * import's count, record total and listing line; no room for a dataset or nothing stored returns
 * to the dataset menu.
 */
#include "driver/ideal_import.hpp"

#include <string>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/format.hpp"
#include "setup/ideal_data_menu.hpp"

namespace tarvo {

ImportEnd import_ideal_data(Session& s, LineReader& in, bool startup) {
  if (!room_for_dataset(s)) {
    in.close();
    return ImportEnd::kDatasetMenu;
  }
  const IdealDataResult r = datgen(s, in);
  if (r.end != IdealDataResult::End::kStored) {
    if (startup) end_run(s);
    return ImportEnd::kDatasetMenu;
  }
  // Set to 1 rather than incremented, so later imports no longer count as the run's first file.
  s.run.import_count = 1;
  s.run.import_records = r.stored;
  s.run.import_listing = fmt_i(r.stored, 8) + " Reflections generated from file " +
                         fnam(s.disp.file_stem, s.cont.data_file_type.str()) + "\n\n";
  return startup ? ImportEnd::kRead : ImportEnd::kGenerated;
}

}  // namespace tarvo
