#pragma once

// libzolwidgets: the operator widgets of the workstation and the helpers, process-wide objects and
// profile value types that its panels share with the workstation program.
//
// Layer: above libZOL_VideoPresentation ("videopresentation/VideoWidget.h"), libZOL_Mixer
// ("mixer/Mixer.h") and libZOL_Util (bare includes such as "Configuration.h"); Qt Widgets and
// UiTools. Nothing here includes a header of a higher library; the Designer plug-in and the
// workstation include these headers as "widgets/colorbutton.h". Header names are the class names in
// lower case, as the Designer plug-in's includeFile names them.
//
// Threads: everything runs in the GUI thread and takes no locks; the process-wide objects are
// created on first use there. The Mixer's own threads are libZOL_Mixer's.
//
// Log lines start with getCodePosition (ZOL_CODE_POSITION) and use the default category.
