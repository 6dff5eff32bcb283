#pragma once

#include <memory>
#include <string>

#include "file_layer.h"
#include "output_file.h"
#include "progress.h"

namespace brevlan {

// The two outputs of a split, from their creation to the moment they replace
// whatever bore their names.
//
// Each output is written as a new file in the folder of its name (the name's
// symbolic links followed): a file without a name where the file system can
// make one, so that nothing of it is left however the run ends, or else a
// hidden scratch file. Both are given their names only when both are
// complete and durable; until then, and after any failure, the files that
// bore the output names keep what they had. An object that is destroyed
// before Commit has finished removes everything it made.
class OutputCommit {
  public:
    // Checks both names and creates both new files. An output name that
    // denotes `source` (the log's own file) or the other output is refused
    // with error 32, an existing output that is a folder or may not be
    // written with error 5, before anything is created. Throws IoError.
    OutputCommit(FileLayer& files, const std::string& one_qso_name,
                 const std::string& multi_qso_name, const FileInfo& source);
    ~OutputCommit();
    OutputCommit(const OutputCommit&) = delete;
    OutputCommit& operator=(const OutputCommit&) = delete;

    OutputFile& OneQso();
    OutputFile& MultiQso();

    // Writes what is buffered and makes both outputs durable: the slow part
    // of the end of a run, with `progress` told between the steps. Throws
    // IoError.
    void Finish(ProgressSink& progress);
    // Moves both finished outputs over their names, each old file kept under
    // a second name until both moves are done; when any step fails, both
    // names keep what they had. Throws IoError.
    void Commit(ProgressSink& progress);

    class Output;

  private:
    std::unique_ptr<Output> one_;
    std::unique_ptr<Output> multi_;
};

}  // namespace brevlan
