// Decoder settings side by side: speed (CPU seconds of the decoding thread per second of audio,
// which a busy machine distorts less than the wall clock) and word error rate on the service's
// speech set spoken as one recording and split by the segmenter, as the service does it.
// Run one setting: --benchmark_filter=BM_DecoderSetting/3
#include <benchmark/benchmark.h>

#include <ctime>

#include "../tests/speech_set.h"
#include "../tests/support.h"
#include "flac_decode.h"
#include "recognizer.h"
#include "segmenter.h"

namespace velmora_server::bench {
namespace {

struct Setting {
    const char* name;
    const char* args;
};

// Index = benchmark argument. Each row is given over pocketsphinx's own defaults (kBase undoes
// the service's tuned values), the first row spells those defaults out.
const Setting kSettings[] = {
    {"pocketsphinx defaults",
     "-fwdflat yes -bestpath yes -ds 1 -topn 4 -beam 1e-48 -wbeam 7e-29 -pbeam 1e-48 -maxhmmpf 30000 "
     "-pl_window 5"},
    {"no flat pass, no lattice", "-fwdflat no -bestpath no"},
    {"no lattice", "-bestpath no"},
    {"frame skip 2", "-ds 2"},
    {"no flat pass, frame skip 2", "-fwdflat no -bestpath no -ds 2"},
    {"topn 2", "-topn 2"},
    {"narrow beams", "-beam 1e-40 -wbeam 1e-30 -pbeam 1e-40"},
    {"maxhmmpf 3000", "-maxhmmpf 3000 -maxwpf 5"},
    {"no flat pass, narrow beams", "-fwdflat no -bestpath no -beam 1e-40 -wbeam 1e-30 -pbeam 1e-40"},
    {"no flat pass, maxhmmpf 3000", "-fwdflat no -bestpath no -maxhmmpf 3000 -maxwpf 5"},
    {"phone lookahead 5", "-pl_window 5"},
    {"no flat pass, topn 2, maxhmmpf 3000", "-fwdflat no -bestpath no -topn 2 -maxhmmpf 3000 -maxwpf 5"},
    {"maxhmmpf 7000", "-maxhmmpf 7000"},
    {"phone lookahead 3", "-pl_window 3"},
    {"maxhmmpf 4000, phone lookahead 3 (the service's own)", "-maxhmmpf 4000 -pl_window 3"},
    {"maxhmmpf 3000, phone lookahead 3", "-maxhmmpf 3000 -pl_window 3"},
    {"phone beam 1e-40, maxhmmpf 10000", "-pbeam 1e-40 -maxhmmpf 10000"},
    {"phone beam 1e-30, maxhmmpf 10000", "-pbeam 1e-30 -maxhmmpf 10000"},
};

// pocketsphinx's own values of what the service tunes (recognizer.cpp).
constexpr const char* kBase = "-maxhmmpf 30000 -pl_window 5 ";

struct SpeechSet {
    std::vector<std::int16_t> joined;  // every sentence in one recording, the speaker's pauses between
};

const SpeechSet& speech_set() {
    static const SpeechSet set = [] {
        SpeechSet s;
        const std::string dir = test::make_temp_dir();
        std::string all;
        for (const auto& sentence : test::speech_sentences()) all += sentence + ". ";
        s.joined = decode_flac(test::speak(dir, "all", all), 16000 * 300).samples;
        test::remove_tree(dir);
        return s;
    }();
    return set;
}

void BM_DecoderSetting(benchmark::State& state) {
    const Setting& setting = kSettings[state.range(0)];
    state.SetLabel(setting.name);
    const SpeechSet& set = speech_set();
    std::string error;
    auto pool = make_recognizer_pool(VELMORA_SERVER_MODEL_DIR, 1, error,
                                     split_decoder_args(std::string(kBase) + setting.args));
    if (!pool) {
        state.SkipWithError(error.c_str());
        return;
    }
    double wer = 0, pieces = 0, cpu_s = 0;
    auto thread_cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    for (auto _ : state) {
        const double before = thread_cpu();
        std::string text;
        const auto cuts = segment(set.joined);
        for (const Piece& p : cuts)
            text += " " + recognize(*pool, set.joined.data() + p.begin, p.end - p.begin).text;
        cpu_s += thread_cpu() - before;
        pieces = static_cast<double>(cuts.size());
        std::string reference;
        for (const auto& s : test::speech_sentences()) reference += s + " ";
        wer = static_cast<double>(test::edit_distance(test::words_of(reference), test::words_of(text))) /
              static_cast<double>(test::words_of(reference).size());
    }
    const double audio = static_cast<double>(set.joined.size()) / 16000;
    state.counters["cpu_rtf"] = cpu_s / static_cast<double>(state.iterations()) / audio;
    state.counters["wer_pct"] = 100 * wer;
    state.counters["pieces"] = pieces;
    state.counters["audio_s"] = audio;
}
BENCHMARK(BM_DecoderSetting)
    ->DenseRange(0, static_cast<int>(std::size(kSettings)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace velmora_server::bench
