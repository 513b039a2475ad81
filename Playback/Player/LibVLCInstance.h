#pragma once

// The process's one libVLC instance, made on the player lane at first use.
// It is always made with "--no-video-title-show" (else libVLC draws the
// media's name over the first seconds of the picture) followed by the
// options set here; tests and harnesses add "--aout=dummy". Its logger is
// the audio output fallback (AudioOutputFallback).
//
// The diagnostic harnesses' libVLC log capture reaches the instance through
// shared(), on the lane.

#include <string>
#include <vector>

struct libvlc_instance_t;

class LibVLCInstance {
public:
    static constexpr const char* fixedOption = "--no-video-title-show";

    // Options added after the fixed one. Takes effect only before the
    // instance is made (a later call changes nothing). Any thread.
    static void setOptions(std::vector<std::string> options);

    // The options the instance is (or will be) made with. Any thread.
    static std::vector<std::string> options();

    // The instance, made on first call; null when libVLC could not start
    // (a later call tries again). Player lane only.
    static libvlc_instance_t* shared();
};
