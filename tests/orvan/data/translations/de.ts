<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A component's translation: the texts of its script installscript.qs. -->
<TS version="2.1" language="de_DE">
<context>
    <name>installscript</name>
    <message>
        <source>Greeting</source>
        <translation>Hallo</translation>
    </message>
</context>
</TS>
