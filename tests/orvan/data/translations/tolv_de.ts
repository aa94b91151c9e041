<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The installer's own texts in German, as a product would carry them in ":/translations". -->
<TS version="2.1" language="de_DE">
<context>
    <name>Nuvex::PackageManagerGui</name>
    <message>
        <source>%1 Setup</source>
        <translation>%1 Installation</translation>
    </message>
</context>
</TS>
