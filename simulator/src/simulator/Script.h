#pragma once

#include <chrono>
#include <istream>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

class Instrument;

// A timed list of things the instrument does by itself, read from text, one
// step a line, times in milliseconds from the start:
//   500 publish performance_mixer_feedback { feedback_object_id: 5 } object_id: 1
//   900 garbage 0badf00d
//   1000 silent on
//   4000 silent off
//   6000 quit
// "publish" takes a ServerPublishMessage in protobuf text form, "garbage" any
// bytes in hexadecimal. Empty lines and lines starting with "#" are skipped.
class Script {
public:
    enum class Action { Publish, Garbage, SilentOn, SilentOff, Quit };
    struct Step {
        std::chrono::milliseconds at{0};
        Action action = Action::Publish;
        // The serialized publication, or the garbage bytes.
        std::string bytes;
    };

    // Throws std::invalid_argument naming the line of the first fault.
    static Script parse(std::istream& text);

    const std::vector<Step>& steps() const { return scriptSteps; }
    // Schedules every step on the instrument, counting from now.
    void apply(Instrument& instrument) const;

private:
    std::vector<Step> scriptSteps;
};

} // namespace Pelmora::Simulator
