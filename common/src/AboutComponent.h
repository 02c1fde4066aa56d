#pragma once

#include "EmbeddedImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Pelmora::Marivelle {

// The About box's content: the product logo on a dark gradient, the maker's
// notice and the application's name and version. The application owns it;
// each show wraps it in a fresh dialog that does not own it.
class AboutComponent : public juce::Component {
public:
    static constexpr int width = 600;
    static constexpr int height = 400;

    // The logo is looked up through the program's embedded resources.
    explicit AboutComponent(EmbeddedResourceLookup resources);
    ~AboutComponent() override;

    void show();
    // Closes the dialog that shows this component, if one is open; the
    // application calls it before it deletes the component.
    void closeDialog();
    // The open dialog, or null.
    juce::DialogWindow* getDialog() const { return dialog.getComponent(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Image logo;
    std::unique_ptr<juce::Label> noticeLabel;
    std::unique_ptr<juce::Label> versionLabel;
    // The dialog deletes itself when closed, which clears this pointer.
    juce::Component::SafePointer<juce::DialogWindow> dialog;
};

} // namespace Pelmora::Marivelle
