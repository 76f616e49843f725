// Word errors of the service's recognition, the whole recording recognised as one utterance beside
// the pieces the segmenter cuts it into (recognised one by one and joined, as the service joins
// them), on two sets kept apart:
//   tuning  the speech set's sentences (tests/speech_set.h) in the voices kal16 and rms; the
//           segmenter's rule and numbers are chosen on this set only;
//   unseen  other sentences (unseen_set.h) in every flite voice; only reported, never tuned on.
// Each set is spoken in three forms: every sentence alone; dictations of four sentences with full
// stops (the speaker pauses between them); and run-on dictations of four sentences joined by "and"
// with no full stop, where the pieces must be cut without a pause.
//
// Run: velmora_server_word_errors [--set=tuning|unseen|all] [--whole=0] [--show] [--threads=N]
//        [--min-pause-ms=N --context-ms=N --min-piece-ms=N --max-piece-ms=N --first-piece-ms=N
//         --min-speech-ms=N --speech-margin-db=X --speech-floor-dbfs=X --cut-gap-ms=N
//         --cut-reach-ms=N --cut-overlap-ms=N]
// (segmenter options default to the service's). Prints, per set and form, the word error rate of
// both paths, the pieces per recording, and what the first words wait for in the pieced path: the
// first piece's length and its decoding CPU time (median), beside the whole recording's.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/speech_set.h"
#include "../tests/support.h"
#include "flac_decode.h"
#include "recognizer.h"
#include "segmenter.h"
#include "transcription_queue.h"
#include "unseen_set.h"

namespace velmora_server::bench {
namespace {

// One script spoken in one voice. Jobs, recordings and outcomes share one index, so entry i of
// each belongs to the same speech.
struct Recording {
    std::string set, form, voice, reference;
    std::vector<std::int16_t> samples;
};

// Results for one recording. With --whole=0 the whole_ fields keep their zeros, which then mean
// "not measured" and not "no errors".
struct Outcome {
    std::size_t words = 0, whole_errors = 0, pieced_errors = 0, pieces = 0;
    double first_piece_s = 0, first_piece_cpu_s = 0, whole_cpu_s = 0;
    std::string whole_text, pieced_text;
};

// These must match the form strings scripts_of() writes, since the report selects rows by
// comparing them. A form missing here would be counted only in the "all" row.
const char* const kForms[] = {"sentence", "dictation", "run-on"};

// The texts spoken for one set: (form, text to speak, reference words).
struct Script {
    std::string form, spoken, reference;
};

// Gives one script per sentence, then a dictation and a run-on for each group of four. The 24
// unseen sentences become 24 + 6 + 6 = 36 scripts per voice, 144 recordings in four voices.
std::vector<Script> scripts_of(const std::vector<std::string>& sentences) {
    std::vector<Script> out;
    for (const auto& s : sentences) out.push_back({"sentence", s + ".", s});
    for (std::size_t at = 0; at < sentences.size(); at += 4) {
        std::string dictation, run_on, reference, run_on_reference;
        // The last group may be shorter: ten sentences are grouped as 4, 4 and 2.
        for (std::size_t i = at; i < std::min(at + 4, sentences.size()); ++i) {
            dictation += sentences[i] + ". ";
            reference += sentences[i] + " ";
            run_on += (i == at ? "" : " and ") + sentences[i];
            // The joining "and" is spoken, so it belongs in the reference too. Without it a
            // perfect recognition of four sentences would score three errors.
            run_on_reference += (i == at ? "" : " and ") + sentences[i];
        }
        out.push_back({"dictation", dictation, reference});
        out.push_back({"run-on", run_on + ".", run_on_reference});
    }
    return out;
}

// The clock belongs to the calling thread, so only the difference of two readings taken on the
// same thread means anything. Time spent waiting or on other threads is not in it.
double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Gives 0 when /proc/loadavg cannot be read, because the failed stream leaves no other value.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 4, 9 gives
// 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Workers draw the next index from a shared counter, so each index is handed out once and a slow
// item does not hold up the others. It returns after joining them all, so the caller can then read
// what they wrote. At least one thread is needed, or no work is done, and work must not throw,
// since that would end the process.
void parallel_for(std::size_t count, int threads, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (auto& w : workers) w.join();
}

// Matches "--name=" with the equals sign, so a name that merely begins another option does not
// match it. For "--set=unseen" the value becomes "unseen"; without a match it is left as it was.
bool option(const std::string& arg, const std::string& name, std::string& value) {
    const std::string prefix = "--" + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

// Returns 0 after a report, 1 when speaking or loading the model fails, and 2 for a bad argument.
int run(int argc, char** argv) {
    std::string which = "all", value;
    bool whole = true, show = false;
    int threads = 2;
    SegmenterOptions cuts;
    // The tables point into cuts, so an option overwrites its default in place and later code just
    // reads cuts. A new int option needs only a row here.
    const std::map<std::string, int*> ints = {
        {"min-pause-ms", &cuts.min_pause_ms},     {"context-ms", &cuts.context_ms},
        {"min-piece-ms", &cuts.min_piece_ms},     {"max-piece-ms", &cuts.max_piece_ms},
        {"first-piece-ms", &cuts.first_piece_ms}, {"min-speech-ms", &cuts.min_speech_ms},
        {"cut-gap-ms", &cuts.cut_gap_ms},         {"cut-reach-ms", &cuts.cut_reach_ms},
        {"cut-overlap-ms", &cuts.cut_overlap_ms},
    };
    const std::map<std::string, double*> doubles = {{"speech-margin-db", &cuts.speech_margin_db},
                                                    {"speech-floor-dbfs", &cuts.speech_floor_dbfs}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // option() stores the set name before it is checked; the test at the end of the loop body
        // refuses a wrong one while arg still names the culprit.
        bool known = option(arg, "set", which) || arg == "--show";
        if (arg == "--show") show = true;
        if (option(arg, "whole", value)) whole = value != "0", known = true;
        // Zero, a negative number or text that is no number ends up as 1, since parallel_for needs
        // a worker.
        if (option(arg, "threads", value)) threads = std::max(1, std::atoi(value.c_str())), known = true;
        for (const auto& [name, field] : ints)
            if (option(arg, name, value)) *field = std::atoi(value.c_str()), known = true;
        for (const auto& [name, field] : doubles)
            if (option(arg, name, value)) *field = std::atof(value.c_str()), known = true;
        if (!known || (which != "all" && which != "tuning" && which != "unseen")) {
            std::fprintf(stderr, "usage: see the head of server/bench/word_errors.cpp (unknown: %s)\n",
                         arg.c_str());
            return 2;
        }
    }

    // Speak every recording (flite and sox; a few seconds).
    struct Job {
        std::string set, voice;
        Script script;
    };
    std::vector<Job> jobs;
    auto add = [&](const std::string& set, const std::vector<std::string>& sentences,
                   const std::vector<std::string>& voices) {
        // A set that was not asked for adds no jobs, so it is neither spoken nor recognised, and
        // the report leaves out its rows.
        if (which != "all" && which != set) return;
        for (const auto& voice : voices)
            for (const auto& script : scripts_of(sentences)) jobs.push_back({set, voice, script});
    };
    add("tuning", test::speech_sentences(), {"kal16", "rms"});
    add("unseen", unseen_sentences(), unseen_voices());
    const std::string dir = test::make_temp_dir();
    // Sized before the workers start, so each writes to its own element and the vector never
    // reallocates under them.
    std::vector<Recording> recordings(jobs.size());
    bool spoken = true;
    parallel_for(jobs.size(), threads, [&](std::size_t i) {
        const Job& job = jobs[i];
        // The index keeps the names of parallel jobs apart, as all of them share one directory.
        const std::string flac = test::speak(dir, "r" + std::to_string(i), job.script.spoken, "", job.voice);
        DecodeResult audio = decode_flac(flac, 16000 * 300);
        if (flac.empty() || !audio.error.empty()) spoken = false;
        recordings[i] = {job.set, job.script.form, job.voice, job.script.reference, std::move(audio.samples)};
    });
    // Every worker has been joined and the samples are in memory by now, so the files can go, also
    // when speaking failed.
    test::remove_tree(dir);
    if (!spoken) {
        std::fprintf(stderr, "flite or sox failed\n");
        return 1;
    }

    std::string error;
    // Asks for as many as there are workers below, each of which runs one recognition at a time.
    auto pool = make_recognizer_pool(VELMORA_SERVER_MODEL_DIR, threads, error);
    if (!pool) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // This is a one-minute average, so it still carries some of the load of speaking the
    // recordings just before.
    const double load_before = load_average();
    std::vector<Outcome> outcomes(recordings.size());
    // Workers only read the recordings and each writes its own outcome, so neither vector needs a
    // lock.
    parallel_for(recordings.size(), threads, [&](std::size_t i) {
        const Recording& r = recordings[i];
        Outcome& o = outcomes[i];
        const auto reference = test::words_of(r.reference);
        o.words = reference.size();
        if (whole) {
            const double before = thread_cpu();
            o.whole_text = recognize(*pool, r.samples).text;
            o.whole_cpu_s = thread_cpu() - before;
            o.whole_errors = test::edit_distance(reference, test::words_of(o.whole_text));
        }
        const auto pieces = segment(r.samples, cuts);
        o.pieces = pieces.size();
        // Pieces are decoded in order, one after another on this worker, so their texts join up in
        // the order of speech.
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            const double before = thread_cpu();
            const Piece& piece = pieces[p];
            const std::string text =
                piece_text(recognize(*pool, r.samples.data() + piece.begin, piece.end - piece.begin), piece);
            // The first piece's CPU time covers its recognition and piece_text(), but not the
            // segmenter's work, which was done before the clock was read.
            if (p == 0) {
                o.first_piece_cpu_s = thread_cpu() - before;
                o.first_piece_s = static_cast<double>(pieces[p].end - pieces[p].begin) / kSampleRate;
            }
            // A piece without text adds no separator: "a", "" and "b" join to "a b".
            if (!text.empty()) o.pieced_text += (o.pieced_text.empty() ? "" : " ") + text;
        }
        // If nothing was recognised the text is empty, and every reference word counts as an
        // error.
        o.pieced_errors = test::edit_distance(reference, test::words_of(o.pieced_text));
    });
    const double load_after = load_average();

    std::printf(
        "segmenter: min_pause %d ms, context %d ms, min_piece %d ms, max_piece %d ms, first_piece %d ms, "
        "min_speech %d ms, margin %.1f dB, floor %.1f dBFS, cut_gap %d ms, cut_reach %d ms, "
        "cut_overlap %d ms\n",
        cuts.min_pause_ms, cuts.context_ms, cuts.min_piece_ms, cuts.max_piece_ms, cuts.first_piece_ms,
        cuts.min_speech_ms, cuts.speech_margin_db, cuts.speech_floor_dbfs, cuts.cut_gap_ms, cuts.cut_reach_ms,
        cuts.cut_overlap_ms);
    std::printf("load average (1 min): %.2f before, %.2f after; %d decoder threads\n\n", load_before,
                load_after, threads);
    std::printf("%-7s %-10s %5s %6s %9s %9s %7s %11s %11s %11s\n", "set", "form", "recs", "words", "whole%",
                "pieced%", "pieces", "first_s", "first_cpu", "whole_cpu");
    for (const std::string set : {"tuning", "unseen"}) {
        std::vector<std::string> forms(std::begin(kForms), std::end(kForms));
        // "all" is no form of its own but switches the form filter off below. Its rates come from
        // summed errors and words, so long recordings weigh more than in a mean of the rows.
        forms.push_back("all");
        for (const auto& form : forms) {
            std::size_t recs = 0, words = 0, whole_errors = 0, pieced_errors = 0, pieces = 0;
            std::vector<double> first_s, first_cpu, whole_cpu;
            for (std::size_t i = 0; i < recordings.size(); ++i) {
                if (recordings[i].set != set || (form != "all" && recordings[i].form != form)) continue;
                const Outcome& o = outcomes[i];
                ++recs;
                words += o.words;
                whole_errors += o.whole_errors;
                pieced_errors += o.pieced_errors;
                pieces += o.pieces;
                first_s.push_back(o.first_piece_s);
                first_cpu.push_back(o.first_piece_cpu_s);
                whole_cpu.push_back(o.whole_cpu_s);
            }
            // Skips sets that were not run, and keeps the divisions by words and recs below from
            // dividing by zero.
            if (recs == 0) continue;
            // Errors per reference word: 3 errors in 60 words give 5.0. Extra words count as
            // errors too, so the figure can pass 100.
            auto pct = [&](std::size_t e) {
                return 100.0 * static_cast<double>(e) / static_cast<double>(words);
            };
            // The dash shows that the whole path was not run, where 0.0 would read as a perfect
            // score. The whole_cpu column still prints 0 then.
            char whole_pct[32] = "-";
            if (whole) std::snprintf(whole_pct, sizeof whole_pct, "%.1f", pct(whole_errors));
            std::printf("%-7s %-10s %5zu %6zu %9s %9.1f %7.2f %10.2fs %9.0fms %9.0fms\n", set.c_str(),
                        form.c_str(), recs, words, whole_pct, pct(pieced_errors),
                        static_cast<double>(pieces) / static_cast<double>(recs), median(first_s),
                        1000 * median(first_cpu), 1000 * median(whole_cpu));
        }
    }
    if (show) {
        std::printf("\n");
        for (std::size_t i = 0; i < recordings.size(); ++i) {
            const Outcome& o = outcomes[i];
            // Prints only recordings with an error on either path. With --whole=0 that means the
            // pieced path alone, and the "whole" line stays empty.
            if (o.pieced_errors == 0 && o.whole_errors == 0) continue;
            std::printf(
                "[%s %s %s] whole %zu, pieced %zu errors (%zu pieces)\n  ref:    %s\n  whole:  %s\n"
                "  pieced: %s\n",
                recordings[i].set.c_str(), recordings[i].form.c_str(), recordings[i].voice.c_str(),
                o.whole_errors, o.pieced_errors, o.pieces, recordings[i].reference.c_str(),
                o.whole_text.c_str(), o.pieced_text.c_str());
        }
    }
    return 0;
}

}  // namespace
}  // namespace velmora_server::bench

int main(int argc, char** argv) { return velmora_server::bench::run(argc, argv); }
