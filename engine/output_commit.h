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
// complete and durable, and the commit is over only once those names are
// durable too; until then, and after any failure, the files that bore the
// output names keep what they had. An object that is destroyed before
// Commit has finished removes everything it made.
//
// Every scratch file is locked for as long as a run uses it. Before it
// creates its own, a run removes the scratch files in the outputs' folders
// that no run holds: those left by a run that was killed or cut off by a
// power failure.
class OutputCommit {
  public:
    // Checks both names, removes what earlier runs left in the outputs'
    // folders, and creates both new files. An output name that denotes
    // `source` (the log's own file) or the other output is refused with error
    // 32, an existing output that is a folder or may not be written with
    // error 5, before anything is created. Throws IoError.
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
    // a second name until both moves are done, and makes the names durable
    // (syncs each folder once); when any step fails, both names keep what
    // they had. Where the file system cannot sync a folder, the moves are
    // all it gets. Throws IoError.
    void Commit(ProgressSink& progress);

    class Output;
    class Folder;

  private:
    std::unique_ptr<Output> one_;
    std::unique_ptr<Output> multi_;
    std::unique_ptr<Folder> one_folder_;
    std::unique_ptr<Folder> multi_folder_;  // null when both share one
};

}  // namespace brevlan
