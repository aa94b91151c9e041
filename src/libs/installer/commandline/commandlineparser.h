#pragma once

#include <QCommandLineParser>
#include <QFlags>
#include <QHash>

class CommandLineParserPrivate;

// The whole command-line vocabulary of the executable on top of the toolkit's parser, plus the
// options that only have an effect in the headless command interface.
class CommandLineParser
{
public:
    enum OptionContextFlag { CommandLineOnly = 0x1 };
    Q_DECLARE_FLAGS(OptionContextFlags, OptionContextFlag)

    CommandLineParser();
    ~CommandLineParser();

    // Parses the program's arguments (its name first), without the toolkit's options that take
    // a value ("-platform offscreen") and their values.
    bool parse(const QStringList &arguments);
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }
    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList values(const QString &name) const { return m_parser.values(name); }
    QString helpText() const { return m_parser.helpText(); }
    QStringList optionNames() const { return m_parser.optionNames(); }
    QStringList unknownOptionNames() const { return m_parser.unknownOptionNames(); }
    QString errorText() const { return m_parser.errorText(); }
    // The "Commands:" section of the help text: each command word with what it does.
    static QString commandsText();
    // The command words among the positional arguments, each once, in the order given: one
    // makes the run a command-line run.
    QStringList commandWords() const;
    // Whether a positional argument sets a value of the run ("key=value") rather than naming a
    // component: it holds "=", and the text before its first "=" neither holds ":" nor ends in
    // "<", ">" or "-". So "Key=a=b" sets "Key", while "tool:>=1.0", "tool:=1.0", "tool->=1.0"
    // and "tool-=1.0" are component names with a version requirement.
    static bool isKeyValueArgument(const QString &argument);
    // Whether the argument is one of the toolkit's own options that take the next argument for
    // their value ("-platform", "--style").
    static bool isToolkitValueOption(const QString &argument);
    // The positional arguments without those that set values: the command word and the names
    // or the pattern it works on.
    QStringList commandArguments() const;
    // The first positional argument that would set a value without a key ("=", "=x"), empty
    // when there is none: no value of the run has an empty name, so it is bad input.
    QString argumentWithoutKey() const;

    bool addOption(const QCommandLineOption &option);
    bool addOptionWithContext(const QCommandLineOption &option, OptionContextFlags flags);
    OptionContextFlags optionContextFlags(const QString &name) const;

private:
    Q_DISABLE_COPY(CommandLineParser)

    QCommandLineParser m_parser;
    CommandLineParserPrivate *const d;
    QHash<QString, OptionContextFlags> m_optionContextFlagsNameHash;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CommandLineParser::OptionContextFlags)

namespace Nuvex {

// The options of the list that are set, when two or more are; else an empty list.
QStringList checkMutualOptions(CommandLineParser &parser, const QStringList &options);

} // namespace Nuvex
