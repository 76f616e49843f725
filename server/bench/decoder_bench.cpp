// Decoder settings side by side: speed (seconds of computation per second of audio) and word
// error rate on the service's speech set, each sentence on its own and the whole set as one
// recording split by the segmenter. Run one setting: --benchmark_filter=BM_DecoderSetting/3
#include <benchmark/benchmark.h>

#include <chrono>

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

// Index = benchmark argument. The first is pocketsphinx's own defaults.
const Setting kSettings[] = {
    {"pocketsphinx defaults", "-fwdflat yes -bestpath yes -ds 1 -topn 4 -beam 1e-48 -wbeam 7e-29 -pbeam 1e-48 -maxhmmpf 30000"},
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
};

struct SpeechSet {
  std::vector<std::vector<std::int16_t>> sentences;
  std::vector<std::int16_t> joined;  // every sentence in one recording, the speaker's pauses between
  double seconds = 0;                // of the sentences
};

const SpeechSet& speech_set() {
  static const SpeechSet set = [] {
    SpeechSet s;
    const std::string dir = test::make_temp_dir();
    std::string all;
    int i = 0;
    for (const auto& sentence : test::speech_sentences()) {
      auto audio = decode_flac(test::speak(dir, "s" + std::to_string(++i), sentence), 16000 * 300);
      s.seconds += static_cast<double>(audio.samples.size()) / 16000;
      s.sentences.push_back(std::move(audio.samples));
      all += sentence + ". ";
    }
    s.joined = decode_flac(test::speak(dir, "all", all), 16000 * 300).samples;
    test::remove_tree(dir);
    return s;
  }();
  return set;
}

double word_error_rate(const std::vector<std::string>& hypotheses) {
  std::size_t errors = 0, words = 0;
  std::string reference, hypothesis;
  for (std::size_t i = 0; i < hypotheses.size(); ++i) {
    const auto ref = test::words_of(test::speech_sentences()[i]);
    errors += test::edit_distance(ref, test::words_of(hypotheses[i]));
    words += ref.size();
  }
  return static_cast<double>(errors) / static_cast<double>(words);
}

void BM_DecoderSetting(benchmark::State& state) {
  const Setting& setting = kSettings[state.range(0)];
  state.SetLabel(setting.name);
  const SpeechSet& set = speech_set();
  std::string error;
  auto pool = make_recognizer_pool(VELMORA_SERVER_MODEL_DIR, 1, error, split_decoder_args(setting.args));
  if (!pool) {
    state.SkipWithError(error.c_str());
    return;
  }
  double wer = 0, wer_segmented = 0, pieces = 0;
  for (auto _ : state) {
    std::vector<std::string> hypotheses;
    for (const auto& sentence : set.sentences) hypotheses.push_back(recognize(*pool, sentence).text);
    wer = word_error_rate(hypotheses);
    // The joined recording, piece by piece as the service recognises it.
    std::string text;
    const auto cuts = segment(set.joined);
    for (const Piece& p : cuts) text += " " + recognize(*pool, set.joined.data() + p.begin, p.end - p.begin).text;
    pieces = static_cast<double>(cuts.size());
    const auto all = test::words_of(text);
    std::string reference;
    for (const auto& s : test::speech_sentences()) reference += s + " ";
    wer_segmented = static_cast<double>(test::edit_distance(test::words_of(reference), all)) /
                    static_cast<double>(test::words_of(reference).size());
  }
  const double audio = set.seconds + static_cast<double>(set.joined.size()) / 16000;
  state.counters["rtf"] = benchmark::Counter(audio * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["wer_pct"] = 100 * wer;
  state.counters["wer_joined_pct"] = 100 * wer_segmented;
  state.counters["pieces"] = pieces;
}
BENCHMARK(BM_DecoderSetting)
    ->DenseRange(0, static_cast<int>(std::size(kSettings)) - 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace velmora_server::bench
