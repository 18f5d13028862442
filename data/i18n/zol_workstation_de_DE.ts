<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>VideoPlayer</name>
    <message>
        <source>Live:</source>
        <translation>Live:</translation>
    </message>
    <message>
        <source>Playback:</source>
        <translation>Wiedergabe:</translation>
    </message>
</context>
</TS>
