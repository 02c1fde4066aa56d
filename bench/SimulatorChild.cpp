/*
 * Runs a simulated instrument in a forked child process and controls it over two pipes. The child
 * writes its RPC and publish endpoints, separated by a newline, into the endpoints pipe and closes
 * it. The parent reads until end of file, so construction blocks until the instrument has started.
 * The lifeline pipe is the stop signal: the child reads it until end of file, which comes when
 * stop() closes the parent's write end; the child then stops the instrument and exits, and stop()
 * reaps it.
 */
#include "SimulatorChild.h"

#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedFileSystemService.h"

#include <sys/wait.h>
#include <unistd.h>

SimulatorChild::SimulatorChild(const std::filesystem::path& root, const Setup& setup)
{
    int endpoints[2];
    int lifeline[2];
    // On failure, child stays -1 and the endpoints stay empty, so started() is false and stop()
    // does nothing.
    if (::pipe(endpoints) != 0 || ::pipe(lifeline) != 0)
        return;
    child = ::fork();
    if (child == 0) {
        ::close(endpoints[0]);
        ::close(lifeline[1]);
        // serve never returns, so the child never runs the parent's code below.
        serve(root, setup, endpoints[1], lifeline[0]);
    }
    ::close(endpoints[1]);
    ::close(lifeline[0]);
    stopFd = lifeline[1];
    std::string text;
    char c;
    while (::read(endpoints[0], &c, 1) == 1)
        text += c;
    ::close(endpoints[0]);
    const auto newline = text.find('\n');
    // A read that ends without a newline leaves both endpoints empty, so started() reports false.
    if (newline == std::string::npos)
        return;
    rpcEndpoint = text.substr(0, newline);
    publishEndpoint = text.substr(newline + 1);
}

SimulatorChild::~SimulatorChild()
{
    stop();
}

void SimulatorChild::stop()
{
    // child is -1 after a stop or a failed setup, so repeated calls, including the one in the
    // destructor, do nothing.
    if (child <= 0)
        return;
    ::close(stopFd);
    ::waitpid(child, nullptr, 0);
    child = -1;
}

void SimulatorChild::serve(const std::filesystem::path& root, const Setup& setup, int endpointsFd, int lifelineFd)
{
    {
        Pelmora::Simulator::Instrument instrument;
        Pelmora::Simulator::installDefaultServices(instrument);
        instrument.findService<Pelmora::Simulator::SimulatedFileSystemService>()->useRoot(root);
        if (setup)
            setup(instrument);
        instrument.startOnLoopback();
        const std::string text = instrument.rpcEndpoint() + "\n" + instrument.publishEndpoint();
        (void)!::write(endpointsFd, text.data(), text.size());
        ::close(endpointsFd);
        char c;
        // Blocks until the parent closes its end; read returns 0 at end of file.
        while (::read(lifelineFd, &c, 1) > 0) {
        }
        instrument.stop();
    }
    ::_exit(0);
}
