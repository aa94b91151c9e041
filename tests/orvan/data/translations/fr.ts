<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A language the run switches to while the wizard is open. -->
<TS version="2.1" language="fr_FR">
<context>
    <name>installscript</name>
    <message>
        <source>Greeting</source>
        <translation>Bonjour</translation>
    </message>
</context>
</TS>
