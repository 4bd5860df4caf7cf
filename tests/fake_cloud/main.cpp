// qv-fake-cloud [--script FILE] [--tls] [--no-defaults] [--requests FILE] [--account EMAIL:PASSWORD] [--trial]
//               [--state FILE]
//
// Serves the fake cloud on 127.0.0.1 with an ephemeral port. Prints the port as the first
// line of standard output; with --tls the second line is the path of the CA certificate to
// trust (QV_TEST_CA_FILE). Every request is appended to the --requests file as one JSON
// line. With --account only that e-mail and password sign in, and the account is that e-mail
// (the local run's demo account). With --trial the account holds the local trial's marketplace,
// calendar and tasks, and the module packages built beside this program download from it.
// With --state what the cloud holds is read from FILE at the start and written back to it after
// every change (a FILE that cannot be read is moved aside, and a line on standard error says so).
// Runs until SIGTERM or SIGINT, or until its parent ends.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "support/fake_cloud.h"
#include "support/fake_cloud/account.h"
#include "support/fake_cloud/trial.h"
#include "support/test_ca.h"

namespace {

int usage(const std::string& problem)
{
    std::cerr
        << "qv-fake-cloud: " << problem << "\n"
        << "usage: qv-fake-cloud [--script FILE] [--tls] [--no-defaults] [--requests FILE] [--account EMAIL:PASSWORD]"
           " [--trial] [--state FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> script_path, requests_path, account, state_path;
    bool tls = false, defaults = true, trial = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--script" || a == "--requests") && i + 1 < argc)
            (a == "--script" ? script_path : requests_path) = argv[++i];
        else if (a == "--tls")
            tls = true;
        else if (a == "--account" && i + 1 < argc)
            account = argv[++i];
        else if (a == "--state" && i + 1 < argc)
            state_path = argv[++i];
        else if (a == "--no-defaults")
            defaults = false;
        else if (a == "--trial")
            trial = true;
        else
            return usage("unknown argument " + a);
    }

    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A test runner that dies must not leave the server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    nlohmann::json script = nlohmann::json::object();
    if (script_path) {
        std::ifstream in(*script_path);
        if (!in)
            return usage("cannot read " + *script_path);
        script = nlohmann::json::parse(in, nullptr, false);
        if (script.is_discarded())
            return usage(*script_path + " is not JSON");
    }

    try {
        std::optional<qv::testing::TestCa> ca;
        qv::testing::FakeCloud::Options options;
        options.tls = tls || script.value("tls", false);
        options.defaults = defaults && script.value("defaults", true);
        if (options.tls) {
            ca.emplace();
            options.cert_file = ca->cert_file().string();
            options.key_file = ca->key_file().string();
        }
        qv::testing::FakeCloud cloud(options);
        if (auto loaded = cloud.load_script(script); !loaded)
            return usage(loaded.error().message);
        if (account) {
            auto colon = account->find(':');
            if (colon == std::string::npos || colon == 0)
                return usage("--account needs EMAIL:PASSWORD");
            qv::testing::fake_cloud::demo_account_routes(cloud, account->substr(0, colon), account->substr(colon + 1));
        }
        if (trial)
            qv::testing::fake_cloud::trial_routes(cloud, QV_TRIAL_PACKAGES);
        if (state_path) {
            auto kept = qv::testing::fake_cloud::keep_state(cloud, *state_path, std::cerr);
            if (!kept) {
                std::cerr << "qv-fake-cloud: " << kept.error().message << "\n";
                return 1;
            }
            if (!kept->empty())
                std::cerr << "qv-fake-cloud: " << *kept << "\n";
        }

        std::mutex log_mutex;
        std::ofstream log;
        if (requests_path) {
            log.open(*requests_path, std::ios::app);
            if (!log)
                return usage("cannot write " + *requests_path);
            cloud.set_observer([&](const qv::testing::RecordedRequest& r) {
                std::lock_guard lock(log_mutex);
                log << to_json(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
                log.flush();
            });
        }

        std::cout << cloud.port() << "\n";
        if (ca)
            std::cout << ca->ca_file().string() << "\n";
        std::cout.flush();

        int sig = 0;
        sigwait(&stop_signals, &sig);
        cloud.set_observer({});
        cloud.stop();
    } catch (const std::exception& e) {
        std::cerr << "qv-fake-cloud: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
