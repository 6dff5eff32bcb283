/*
 * Runs a log through a LogSplitter and turns what happens, a report or an exception, into one
 * plain RunOutcome. One overload makes a splitter of its own and hands it to the other, which does
 * the work. Encode and Decode share a format of seven numbers and then the message, so a change of
 * fields or their order must be made in both.
 */
#include "whole_run.h"

#include <exception>
#include <sstream>

#include "engine/io_error.h"

namespace brevlan::test {

RunOutcome RunWholeSplit(FileLayer& files, const std::string& log, const std::string& one_qso,
                         const std::string& multi_qso, const SplitSharing& sharing) {
    LogSplitter splitter(files);
    splitter.ShareSplit(sharing);
    return RunWholeSplit(splitter, log, one_qso, multi_qso);
}

RunOutcome RunWholeSplit(LogSplitter& splitter, const std::string& log, const std::string& one_qso,
                         const std::string& multi_qso) {
    RunOutcome outcome;
    RunObserver quiet;
    try {
        splitter.Source().Assign(log);
        const RunReport report = splitter.Run(one_qso, multi_qso, quiet);
        outcome.header_ok = report.header_ok;
        outcome.succeeded = report.header_ok;
        outcome.multi_qso_records = report.multi_qso_records;
    } catch (const IoError& error) {
        outcome.io_error = true;
        outcome.number = error.Number();
        outcome.message = error.what();
    } catch (const std::exception& error) {
        outcome.message = error.what();
    }
    // Read outside the try block, so an exception does not keep the counts from being reported.
    outcome.one_qso_calls = splitter.OneQso().Count();
    outcome.multi_qso_calls = splitter.MultiQso().Count();
    return outcome;
}

}  // namespace brevlan::test

namespace brevlan::test {

std::string Encode(const RunOutcome& outcome) {
    return std::to_string(outcome.header_ok) + " " + std::to_string(outcome.succeeded) + " " +
           std::to_string(outcome.io_error) + " " + std::to_string(outcome.number) + " " +
           std::to_string(outcome.multi_qso_records) + " " + std::to_string(outcome.one_qso_calls) +
           " " + std::to_string(outcome.multi_qso_calls) + " " + outcome.message;
}

RunOutcome Decode(const std::string& text) {
    RunOutcome outcome;
    std::istringstream in(text);
    int header_ok = 0;
    int succeeded = 0;
    int io_error = 0;
    in >> header_ok >> succeeded >> io_error >> outcome.number >> outcome.multi_qso_records >>
        outcome.one_qso_calls >> outcome.multi_qso_calls;
    // Drops the single space after the last number; getline then takes the rest, with any spaces
    // the message has itself.
    in.get();
    std::getline(in, outcome.message);
    outcome.header_ok = header_ok != 0;
    outcome.succeeded = succeeded != 0;
    outcome.io_error = io_error != 0;
    // An empty message makes getline fail as well, hence the look at the text: "1 1 0 0 5 3 2 "
    // keeps its empty message, while "" gives "no outcome".
    if (!in && text.empty()) {
        outcome.message = "no outcome";
    }
    return outcome;
}

}  // namespace brevlan::test
