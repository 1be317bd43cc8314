# Qt widgets of the dialog, the Qt ports and the two programs.
