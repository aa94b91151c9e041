#pragma once

class CommandLineParser;

class CommandLineParserPrivate
{
public:
    explicit CommandLineParserPrivate(CommandLineParser *qq)
        : q(qq)
    {
    }

    // Where a build adds options of its own; called once, after the last option.
    void addExtensionsOptions() const {}

    CommandLineParser *const q;
};
