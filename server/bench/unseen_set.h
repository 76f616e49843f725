#pragma once
// Speech that no setting of the service is chosen on: sentences other than the speech set's
// (tests/speech_set.h), longer on the whole, so that many of them run past the first piece's limit
// without a pause. Settings are tuned on the speech set alone and only reported on these; a
// sentence added here is never looked at while tuning.
#include <string>
#include <vector>

namespace velmora_server::bench {

inline const std::vector<std::string>& unseen_sentences() {
    static const std::vector<std::string> sentences = {
        "the quarterly budget review has been moved to the second week of march",
        "please ask the landlord whether the heating in the upstairs flat has been repaired",
        "my grandfather grew tomatoes and beans in the garden behind his house",
        "we missed the last bus so we walked home along the river",
        "the new library opens at nine and closes late on thursday evenings",
        "remember to water the plants and feed the cat while we are away for the weekend",
        "the committee agreed to publish the results before the end of the month",
        "he forgot his umbrella at the office and got soaked on the way home",
        "our neighbours are planning a small party for the children on saturday afternoon",
        "the museum has a collection of old maps and letters from sailors",
        "i think the printer on the third floor needs a new cartridge",
        "the recipe calls for two cups of flour a pinch of salt and some butter",
        "could you forward me the address of the hotel where the conference is held",
        "the football match was cancelled because of heavy rain and strong wind",
        "she has been learning to play the piano for almost three years now",
        "the software update will be installed automatically tonight after midnight",
        "a large crowd gathered in the square to listen to the music",
        "please check that all the windows are closed before you leave the building",
        "the bakery on the corner sells fresh bread every morning at seven",
        "my sister moved to a small village near the coast last summer",
        "the nurse will call you when the doctor is ready to see you",
        "they painted the kitchen yellow and bought a new table and four chairs",
        "the flight was delayed for two hours because of a problem with the engine",
        "we should write down every question before the meeting with the lawyer",
    };
    return sentences;
}

// flite voices the unseen set is spoken in: every voice it has, the speech set's own kal16 among
// them (other sentences in a familiar voice are unseen speech too).
inline const std::vector<std::string>& unseen_voices() {
    static const std::vector<std::string> voices = {"kal16", "slt", "rms", "awb"};
    return voices;
}

}  // namespace velmora_server::bench
