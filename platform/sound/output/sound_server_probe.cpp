/*
 * Finds out where ALSA's configuration sends the "default" PCM, and at what rate the sound
 * server's default sink runs. The first is read from ALSA's configuration tree. The second is
 * asked by a PulseAudio client whose main loop turns on the calling thread until an answer, a
 * failure or the time limit ends it. Once the context is ready the loop asks about the server,
 * onServer goes on to ask about its default sink, and onSink ends the wait. An Answer on the
 * caller's stack carries the state between them.
 */
#include "platform/sound/output/sound_server_probe.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

namespace turnova::sound {

namespace {

// A missing key and a value that is not a string both give an empty string. The text belongs to
// the configuration node, so it is copied out here, before the caller deletes the tree.
std::string stringField(snd_config_t* config, const char* key) {
    snd_config_t* field = nullptr;
    const char* value = nullptr;
    if (snd_config_search(config, key, &field) < 0 || snd_config_get_string(field, &value) < 0 || !value) return {};
    return value;
}

// What the server's answers have brought so far.
struct Answer {
    // Set before the query is sent: the context stays ready on later turns of the loop, which
    // would otherwise send it again.
    bool asked = false;
    bool done = false;
    int rate = 0;
};

// A lookup by name calls this with the sink and `last` 0, then with a null sink and `last`
// positive. On an error `last` is negative, which also ends the wait and leaves the rate onServer
// stored.
void onSink(pa_context*, const pa_sink_info* sink, int last, void* userdata) {
    auto* answer = static_cast<Answer*>(userdata);
    if (sink) answer->rate = static_cast<int>(sink->sample_spec.rate);
    if (last) answer->done = true;
}

void onServer(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* answer = static_cast<Answer*>(userdata);
    if (!info) {
        answer->done = true;
        return;
    }
    // The server's own default format is the fallback; its default sink is what ALSA's plug-in
    // plays into.
    answer->rate = static_cast<int>(info->sample_spec.rate);
    if (!info->default_sink_name) {
        answer->done = true;
        return;
    }
    // Dropping our reference does not cancel the query; the context holds its own until the reply.
    if (pa_operation* o = pa_context_get_sink_info_by_name(context, info->default_sink_name, &onSink, answer))
        pa_operation_unref(o);
    else
        answer->done = true;
}

}  // namespace

AlsaDefault inspectAlsaDefault() {
    AlsaDefault result;
    if (snd_config_update() < 0 || !snd_config) return result;
    snd_config_t* definition = nullptr;
    // The search hands back an expanded copy that the caller owns, hence the delete once both
    // fields are read.
    if (snd_config_search_definition(snd_config, "pcm", "default", &definition) < 0) return result;
    result.type = stringField(definition, "type");
    result.server = stringField(definition, "server");
    snd_config_delete(definition);
    return result;
}

int soundServerRate(const std::string& server, std::chrono::milliseconds limit) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return 0;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "turnova");
    Answer answer;
    if (context && pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!answer.done) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY && !answer.asked) {
                answer.asked = true;
                if (pa_operation* o = pa_context_get_server_info(context, &onServer, &answer))
                    pa_operation_unref(o);
                else
                    break;
            }
            // The timeout is in microseconds and is worked out afresh on each turn, so a silent
            // server cannot hold the poll past the deadline.
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    // The context works through the loop's API, so the loop is freed last.
    pa_mainloop_free(loop);
    // If time runs out between the two replies, the fallback rate is already stored but `done` is
    // not set, and the result is 0.
    return answer.done ? answer.rate : 0;
}

}  // namespace turnova::sound
