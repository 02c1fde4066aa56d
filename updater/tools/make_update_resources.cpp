// Makes, deterministically, what the updater carries and ships: the six
// images (our own artwork, no text), the update package and the PDF manual.
//
//   make_update_resources <image-and-package-folder> <version> <manual.pdf>
//
// The package "marivelle_<version>.zip" holds, in this order and all under
// "<version>/", install.info and the four files it lists at their fixed
// sizes, with seeded pseudo-random contents and one fixed time stamp.

#include "API/Client/MD5.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A file the tool generates: its name inside the version folder and the exact number of bytes to
// generate.
struct PackageFile {
    const char* name;
    std::size_t size;
};

// The instrument's files; their sizes are those of the release they stand for.
const PackageFile packageFiles[] = {
    {"rootfs.tgz", 5389805},
    {"Marivelle_KeyScannerFirmware.bin", 15852},
    {"Marivelle_Panel0Firmware.bin", 53020},
    {"Marivelle_Panel1Firmware.bin", 12696},
};

// Written as the manifest's second line, after the VERSION line.
constexpr const char* timeEstimateLine = "TIME_EST 1 Minute";

const juce::Colour green(0xff01cc70);
const juce::Colour teal(0xff38c8e8);
const juce::Colour violet(0xff8a6cf0);
const juce::Colour light(0xffe6e6e6);
const juce::Colour dark(0xff242424);

// splitmix64: the same bytes on every machine and every run.
std::string seededBytes(const std::string& name, std::size_t size)
{
    // Each byte of the name is folded into the starting state, so every file gets its own byte
    // stream and a given name always gives the same bytes.
    std::uint64_t state = 1469598103934665603ull;
    for (unsigned char c : name)
        state = (state ^ c) * 1099511628211ull;
    std::string bytes(size, '\0');
    // Each step yields eight bytes, lowest byte first. The last step writes only what remains:
    // 15852 bytes take 1982 steps, and the last step writes 4 bytes.
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(z >> (8 * k));
    }
    return bytes;
}

// Lowercase hex of the digest, two characters per byte, in the form the manifest lines use.
std::string md5Text(const std::string& bytes)
{
    Pelmora::MD5_CTX context;
    Pelmora::MD5_Init(&context);
    Pelmora::MD5_Update(&context, bytes.data(), bytes.size());
    unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
    Pelmora::MD5_Final(digest, &context);
    std::string text;
    char pair[3];
    for (unsigned char byte : digest) {
        // pair holds two hex digits plus the terminating NUL.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// A sound wave as a row of rounded bars under a smooth envelope.
void drawWave(juce::Graphics& g, juce::Rectangle<float> area, int bars)
{
    // pitch is each bar's slot width, and a bar fills 56% of it, centred. With a width of 100 and
    // 10 bars: pitch 10, bar width 5.6, bar i drawn at x + 10i + 2.2.
    const float pitch = area.getWidth() / static_cast<float>(bars);
    const float barWidth = pitch * 0.56f;
    for (int i = 0; i < bars; ++i) {
        // t is the slot's centre from 0 to 1. The envelope is 0 at both ends and 1 in the middle,
        // and ripple stays between 0.55 and 1.
        const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(bars);
        const float envelope = std::sin(t * juce::MathConstants<float>::pi);
        const float ripple = 0.55f + 0.45f * std::abs(std::sin(t * 11.0f) * std::cos(t * 4.0f));
        // Never shorter than the bar is wide, so the end bars are still drawn as round dots.
        const float height = juce::jmax(barWidth, area.getHeight() * envelope * ripple);
        const float x = area.getX() + pitch * static_cast<float>(i) + (pitch - barWidth) * 0.5f;
        // Colour runs from green at the left to teal at the right.
        g.setColour(green.interpolatedWith(teal, t));
        g.fillRoundedRectangle(x, area.getCentreY() - height * 0.5f, barWidth, height, barWidth * 0.5f);
    }
}

// The maker: a ringed nebula beside three bars of falling length.
void drawMakerLogo(juce::Graphics& g, juce::Rectangle<float> area)
{
    const float h = area.getHeight();
    // Cuts a square of side h off the left of the local area and insets it by 8%; the bars are
    // then drawn in what remains.
    const auto mark = area.removeFromLeft(h).reduced(h * 0.08f);
    g.setGradientFill(juce::ColourGradient(violet, mark.getTopLeft(), teal, mark.getBottomRight(), false));
    g.drawEllipse(mark.reduced(h * 0.04f), h * 0.07f);
    g.fillEllipse(mark.reduced(h * 0.3f));

    juce::Path orbit;
    // The orbit is a flat ellipse, 1.1 times the mark's width and 0.34 times its height, tilted by
    // -0.45 radians about the mark's centre.
    orbit.addEllipse(mark.withSizeKeepingCentre(mark.getWidth() * 1.1f, mark.getHeight() * 0.34f));
    orbit.applyTransform(juce::AffineTransform::rotation(-0.45f, mark.getCentreX(), mark.getCentreY()));
    g.setColour(light);
    g.strokePath(orbit, juce::PathStrokeType(h * 0.025f));

    // The bars' area is split into five equal rows: bar, gap, bar, gap, bar. The first bar is
    // opaque, and the next two have alpha 0.55 and 0.35.
    auto bars = area.withTrimmedLeft(h * 0.14f).reduced(0, h * 0.26f);
    const float barHeight = bars.getHeight() / 5.0f;
    const float lengths[] = {1.0f, 0.78f, 0.56f};
    for (int i = 0; i < 3; ++i) {
        auto bar = bars.removeFromTop(barHeight);
        bars.removeFromTop(barHeight);
        g.setColour(i == 0 ? light : light.withAlpha(0.75f - 0.2f * static_cast<float>(i)));
        g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * lengths[i]), barHeight * 0.5f);
    }
}

// The product: a wave over a thin rule, framed by two dots.
void drawProductLogo(juce::Graphics& g, juce::Rectangle<float> area)
{
    const float h = area.getHeight();
    g.setColour(light.withAlpha(0.5f));
    // The rule is centred, spans the width less h/2, and is at least one pixel thick.
    g.fillRect(area.withSizeKeepingCentre(area.getWidth() - h * 0.5f, juce::jmax(1.0f, h * 0.02f)));
    g.setColour(light);
    const float dot = h * 0.12f;
    g.fillEllipse(area.getX(), area.getCentreY() - dot * 0.5f, dot, dot);
    g.fillEllipse(area.getRight() - dot, area.getCentreY() - dot * 0.5f, dot, dot);
    drawWave(g, area.reduced(h * 0.3f, h * 0.06f), 36);
}

void drawIcon(juce::Graphics& g, juce::Rectangle<float> area)
{
    const float size = area.getWidth();
    g.setColour(dark);
    // The dark rounded square and its green outline share the same 4% inset and 18% corner radius.
    g.fillRoundedRectangle(area.reduced(size * 0.04f), size * 0.18f);
    g.setColour(green);
    g.drawRoundedRectangle(area.reduced(size * 0.04f), size * 0.18f, size * 0.03f);
    drawWave(g, area.reduced(size * 0.2f, size * 0.28f), 9);
}

template <class Draw>
bool writeImage(const juce::File& file, int width, int height, Draw draw)
{
    // The image starts fully transparent. The Graphics object lives only in the inner scope, so
    // drawing is finished before the image is encoded.
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        draw(g, image.getBounds().toFloat());
    }
    // Deleted first because an output stream on an existing file writes after its old contents.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    // Returns false if the file cannot be opened or the PNG cannot be encoded.
    return out.openedOk() && png.writeImageToStream(image, out);
}

bool writePackage(const juce::File& file, const juce::String& version)
{
    std::vector<std::pair<juce::String, std::string>> entries;
    // The manifest is "VERSION <version>", the time line, then one "<name> <md5>" line per file.
    // For 1.0.3 it starts "VERSION 1.0.3\nTIME_EST 1 Minute\nrootfs.tgz " followed by 32 hex
    // digits.
    std::string manifest = "VERSION " + version.toStdString() + "\n" + timeEstimateLine + "\n";
    for (const PackageFile& listed : packageFiles) {
        std::string bytes = seededBytes(listed.name, listed.size);
        manifest += std::string(listed.name) + " " + md5Text(bytes) + "\n";
        entries.emplace_back(version + "/" + listed.name, std::move(bytes));
    }
    // install.info is inserted at the front, so it is the first entry, and the files follow in the
    // order listed above.
    entries.insert(entries.begin(), {version + "/install.info", manifest});

    // Local fields in, local fields out: the stored time does not depend on
    // the build machine's time zone.
    const juce::Time stamp(2024, 5, 1, 12, 0, 0, 0, true);
    juce::ZipFile::Builder builder;
    for (const auto& [name, bytes] : entries)
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 9, name, stamp);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && builder.writeToStream(out, nullptr);
}

std::string pdfText(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool writeManual(const juce::File& file, const juce::String& version)
{
    // font names a page resource, F1 for Helvetica and F2 for Helvetica-Bold; size is in points.
    struct Line {
        const char* font;
        int size;
        std::string text;
    };
    const std::string v = version.toStdString();
    const std::vector<Line> lines = {
        {"F2", 22, "marivelle Updater"},
        {"F1", 12, "Version " + v},
        {"F1", 11, ""},
        {"F2", 14, "What it does"},
        {"F1", 11, "The updater brings the firmware of a marivelle on your network to version " + v + "."},
        {"F1", 11, "It checks the update it carries, copies it to the instrument and starts the install."},
        {"F1", 11, ""},
        {"F2", 14, "Before you start"},
        {"F1", 11, "Connect the instrument to the same network as this computer and switch it on."},
        {"F1", 11, "The updater finds it by itself. With several instruments, pick one in the Device menu."},
        {"F1", 11, "Keep the instrument powered during the whole update."},
        {"F1", 11, ""},
        {"F2", 14, "Updating"},
        {"F1", 11, "1. Check the current and the new version shown in the window."},
        {"F1", 11, "2. Press Start. The update files are checked, then copied to the instrument."},
        {"F1", 11, "3. The instrument installs the update and restarts; its screen may go black for a while."},
        {"F1", 11, "4. When it is back, the updater reads its version and shows the result."},
        {"F1", 11, ""},
        {"F2", 14, "If something goes wrong"},
        {"F1", 11, "Cancel stops the check or the copy; nothing is installed then. Press Start to try again."},
        {"F1", 11, "If the version after the restart is not the new one, press Retry."},
        {"F1", 11, ""},
        {"F2", 14, "Updating from 1.0.2"},
        {"F1", 11, "After the instrument has restarted, install its RNDIS network driver on this computer again"},
        {"F1", 11, "from the driver folder of the instrument's USB drive, then reconnect the USB cable."},
    };

    // Each line sets its font and an absolute text position at x 56. y starts at 780 and drops by
    // size + 9 per line, so 780 for the title, then 749, then 728.
    std::string content = "BT\n";
    int y = 780;
    for (const Line& line : lines) {
        content += "/" + std::string(line.font) + " " + std::to_string(line.size) + " Tf\n";
        content += "1 0 0 1 56 " + std::to_string(y) + " Tm\n(" + pdfText(line.text) + ") Tj\n";
        y -= line.size + 9;
    }
    content += "ET\n";

    // Objects are numbered 1 to 6 in this order, and the "n 0 R" references rely on that
    // numbering.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> "
        "/Contents 6 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // Records each object's byte offset from the start of the file for the cross-reference table.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Object 0 gets the free entry. Each entry is exactly 20 bytes: a ten-digit offset, a
    // five-digit generation, the n flag, a space and a newline.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t offset : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    // Size counts object 0 as well, and startxref holds the byte offset of the xref table.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + std::to_string(xref) + "\n%%EOF\n";

    // Creates the manual's folder if needed; replaceWithData reports whether the write succeeded.
    file.getParentDirectory().createDirectory();
    return file.replaceWithData(pdf.data(), pdf.size());
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly three arguments. Usage errors exit with 2 and write failures with 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_update_resources <folder> <version> <manual.pdf>\n");
        return 2;
    }
    // Relative paths are resolved against the working directory.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::String version(argv[2]);
    const juce::File manual = juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]);
    // Also succeeds when the folder already exists.
    if (!folder.createDirectory()) {
        std::fprintf(stderr, "make_update_resources: cannot create %s\n", argv[1]);
        return 1;
    }

    // Stored at twice the size at which they are drawn.
    const bool written =
        writeImage(folder.getChildFile("MarivelleUpdaterIcon.png"), 128, 128, drawIcon)
        && writeImage(folder.getChildFile("NebuLogo-large.png"), 1078, 444, drawMakerLogo)
        && writeImage(folder.getChildFile("NebuLogo-small.png"), 160, 66, drawMakerLogo)
        && writeImage(folder.getChildFile("MarivelleLogo-large.png"), 1614, 388, drawProductLogo)
        && writeImage(folder.getChildFile("MarivelleLogo-medium.png"), 780, 188, drawProductLogo)
        && writeImage(folder.getChildFile("MarivelleLogo-small.png"), 400, 96, drawProductLogo)
        && writePackage(folder.getChildFile("marivelle_" + version + ".zip"), version)
        && writeManual(manual, version);
    // The && chain stops at the first failing write, so later files are not written and earlier
    // ones stay on disk.
    if (!written) {
        std::fprintf(stderr, "make_update_resources: writing the resources failed\n");
        return 1;
    }
    return 0;
}
