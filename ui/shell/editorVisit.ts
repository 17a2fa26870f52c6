import { createContext } from "react";

// Counts the showings of the editor page, which stays mounted between them:
// what its views did when they were mounted anew they do when this changes.
export const EditorVisit = createContext(0);
